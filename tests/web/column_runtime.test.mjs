// The column runtime in a real engine: one runtime per page, hiding and its refusals, the
// cached walk of fixed boxes, app-store banners, paste protection and bounded scheduling.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  useColumnBrowser,
  openColumn,
  columnInitScript,
  nextRun,
  settle,
  SCHEDULING,
} from "./support/column_page.mjs";

const CSS = "#plain { color: rgb(1, 2, 3); }";
const script = (cleaner = "") => columnInitScript("x", { css: CSS, cleaner });

const env = useColumnBrowser({ before, after });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const { name, idle } of SCHEDULING) {
  describe(`runtime ${name}`, () => {
    const open = (options = {}) => openColumn(env.browser.context, `${env.server.base}/runtime.html`, { idle, script: script(), ...options });

    test("publishes one frozen runtime with every member", async () => {
      const page = await open();
      const shape = await page.evaluate(() => {
        const qz = window.__tessaline;
        let replaced = true;
        try {
          window.__tessaline = {};
        } catch {
          replaced = false;
        }
        return {
          frozen: Object.isFrozen(qz),
          members: Object.keys(qz).sort(),
          platform: qz.platform,
          kept: window.__tessaline === qz,
          replaced,
          root: document.documentElement.className,
          color: getComputedStyle(document.getElementById("plain")).color,
        };
      });
      assert.deepEqual(shape, {
        frozen: true,
        members: ["fixedAncestor", "fixedBoxes", "hide", "hideAll", "hideAppStoreBanners", "holdsCredentials", "inspect", "platform", "register", "rerun"],
        platform: "x",
        kept: true,
        replaced: true,
        root: "tessaline qz-x",
        color: "rgb(1, 2, 3)",
      });
      await page.close();
    });

    test("a second injection leaves one runtime, one style element and one cleaner", async () => {
      const cleaner = "window.__qzRegistered = (window.__qzRegistered || 0) + 1; window.__tessaline.register(() => {});";
      const page = await open({ script: script(cleaner), after: [script(cleaner)] });
      await settle(page);
      const got = await page.evaluate(() => ({
        styles: document.querySelectorAll("#tessaline-style").length,
        registered: window.__qzRegistered,
      }));
      assert.deepEqual(got, { styles: 1, registered: 1 });
      await page.close();
    });

    test("the style element comes back after the site removes its head", async () => {
      const page = await open();
      await page.evaluate(() => document.head.remove());
      await page.waitForFunction(() => document.getElementById("tessaline-style") !== null, null, { timeout: 3000 });
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("plain")).color), "rgb(1, 2, 3)");
      await page.close();
    });

    test("hide marks and removes an element; refuses missing, hidden and credential boxes", async () => {
      const page = await open();
      const got = await page.evaluate(() => {
        const qz = window.__tessaline;
        const $ = (id) => document.getElementById(id);
        const first = qz.hide($("plain"), "promo");
        return {
          first,
          marker: $("plain").getAttribute("data-qz-hidden"),
          display: $("plain").style.getPropertyValue("display"),
          priority: $("plain").style.getPropertyPriority("display"),
          again: qz.hide($("plain"), "other"),
          kept: $("plain").getAttribute("data-qz-hidden"),
          defaultReason: [qz.hide($("sticky")), $("sticky").getAttribute("data-qz-hidden")],
          missing: [qz.hide(null), qz.hide(undefined), qz.hide(document.createTextNode("x"))],
          credentials: ["login-dialog", "pw", "user", "otp-box", "newpw-box", "curpw-box", "li-key-box", "li-pw-box"].map((id) => [
            id,
            qz.hide($(id), "promo"),
            $(id).hasAttribute("data-qz-hidden"),
          ]),
          plainField: qz.hide($("search-box"), "promo"),
          holds: [qz.holdsCredentials($("login-dialog")), qz.holdsCredentials($("search-box")), qz.holdsCredentials(null)],
        };
      });
      assert.deepEqual(got, {
        first: true,
        marker: "promo",
        display: "none",
        priority: "important",
        again: false,
        kept: "promo",
        defaultReason: [true, "1"],
        missing: [false, false, false],
        credentials: ["login-dialog", "pw", "user", "otp-box", "newpw-box", "curpw-box", "li-key-box", "li-pw-box"].map((id) => [id, false, false]),
        plainField: true,
        holds: [true, false, false],
      });
      await page.close();
    });

    test("hideAll counts what it hid", async () => {
      const page = await open();
      const counts = await page.evaluate(() => [window.__tessaline.hideAll("#feed, #sticky, #pw", "module"), window.__tessaline.hideAll("#feed", "module")]);
      assert.deepEqual(counts, [2, 0]);
      await page.close();
    });

    test("fixedAncestor finds the element or its nearest fixed or sticky ancestor", async () => {
      const page = await open();
      const got = await page.evaluate(() => {
        const qz = window.__tessaline;
        const id = (el) => (el ? el.id : null);
        return [
          id(qz.fixedAncestor(document.getElementById("banner"))),
          id(qz.fixedAncestor(document.getElementById("banner-link"))),
          id(qz.fixedAncestor(document.getElementById("in-sticky"))),
          id(qz.fixedAncestor(document.getElementById("plain"))),
          id(qz.fixedAncestor(null)),
        ];
      });
      assert.deepEqual(got, ["banner", "banner", "sticky", null, null]);
      await page.close();
    });

    test("fixedBoxes reuses one walk for a second, then walks again", async () => {
      const page = await open();
      await settle(page);
      const got = await page.evaluate(() => {
        const qz = window.__tessaline;
        const ids = (list) => list.map((el) => el.id).sort();
        window.__qzAdvance(5000);
        const first = qz.fixedBoxes(document);
        const added = document.createElement("div");
        added.id = "late";
        added.style.position = "fixed";
        document.body.append(added);
        window.__qzAdvance(200);
        const second = qz.fixedBoxes(document);
        window.__qzAdvance(700);
        const third = qz.fixedBoxes(document);
        window.__qzAdvance(100);
        const fourth = qz.fixedBoxes(document);
        qz.hide(document.getElementById("sticky"), "promo");
        window.__qzAdvance(1000);
        const fifth = qz.fixedBoxes(document);
        return { first: ids(first), same: second === first && third === first, fourth: ids(fourth), fifth: ids(fifth) };
      });
      assert.deepEqual(got, {
        first: ["login-dialog", "sticky"],
        same: true,
        fourth: ["late", "login-dialog", "sticky"],
        fifth: ["late", "login-dialog"],
      });
      await page.close();
    });

    test("app-store banners go, a login box with a store link and an inline link stay", async () => {
      const page = await open();
      await settle(page);
      const got = await page.evaluate(() =>
        ["banner", "deeplink", "login-dialog", "inline-store"].map((id) => document.getElementById(id).getAttribute("data-qz-hidden")),
      );
      assert.deepEqual(got, ["appstore-banner", "appstore-banner", null, null]);
      await page.close();
    });

    test("a throwing cleaner is reported and the others still run, then and next time", async () => {
      const cleaner = `
        window.__qzCalls = [];
        window.__tessaline.register(() => { window.__qzCalls.push("bad"); throw new Error("boom"); });
        window.__tessaline.register(() => { window.__qzCalls.push("good"); });`;
      const page = await open({ script: script(cleaner) });
      const warnings = [];
      page.on("console", (msg) => {
        if (msg.type() === "warning") warnings.push(msg.text());
      });
      await settle(page);
      await settle(page);
      const calls = await page.evaluate(() => window.__qzCalls);
      assert.ok(calls.length >= 4, `calls: ${calls}`);
      for (let i = 0; i + 1 < calls.length; i += 2) assert.deepEqual(calls.slice(i, i + 2), ["bad", "good"]);
      assert.ok(warnings.some((w) => w.startsWith("[tessaline] cleaner failed:") && w.includes("boom")), `warnings: ${warnings}`);
      await page.close();
    });

    test("a hidden document runs nothing until shown, then exactly once", async () => {
      const page = await open();
      await settle(page);
      const runs = await page.evaluate(() => {
        window.__qzSetHidden(true);
        return window.__qzRuns;
      });
      await page.evaluate(async () => {
        for (let i = 0; i < 40; i++) {
          document.getElementById("feed").append(document.createElement("p"));
          await new Promise((r) => setTimeout(r, 20));
        }
      });
      await sleep(400);
      assert.equal(await page.evaluate(() => window.__qzRuns), runs);
      await page.evaluate(() => window.__qzSetHidden(false));
      await nextRun(page, runs);
      await sleep(600);
      assert.equal(await page.evaluate(() => window.__qzRuns), runs + 1);
      await page.close();
    });

    test("a burst of changes collapses into one run", async () => {
      const page = await open();
      await settle(page);
      await sleep(400);
      const runs = await page.evaluate(() => {
        const feed = document.getElementById("feed");
        for (let i = 0; i < 500; i++) feed.append(document.createElement("p"));
        return window.__qzRuns;
      });
      await nextRun(page, runs);
      await sleep(500);
      assert.equal(await page.evaluate(() => window.__qzRuns), runs + 1);
      await page.close();
    });

    test("route changes through history schedule a run", async () => {
      const page = await open();
      await settle(page);
      for (const step of ["history.pushState({}, '', '/runtime.html?a')", "history.replaceState({}, '', '/runtime.html?b')", "history.back()"]) {
        await sleep(300);
        const runs = await page.evaluate((code) => {
          const before = window.__qzRuns;
          new Function(code)();
          return before;
        }, step);
        await nextRun(page, runs);
      }
      assert.equal(await page.evaluate(() => location.search), "");
      await page.close();
    });

    test("inspect lists the fixed and sticky boxes", async () => {
      const page = await open();
      await settle(page);
      const rows = await page.evaluate(() => window.__tessaline.inspect());
      // Hidden banners have no box any more; the login dialog and the sticky header do.
      assert.deepEqual(
        rows.map((r) => [r.tag, r.cls, r.hidden]),
        [["div", "sticky", ""], ["div", "fixed", ""]],
      );
      assert.deepEqual(Object.keys(rows[1]), ["tag", "role", "label", "testid", "cls", "box", "hidden"]);
      assert.match(rows[1].box, /^0,0 \d+x\d+$/);
      await page.close();
    });

    test("a paste into a credential field survives every cancelling listener", async () => {
      const cancel = `
        const stop = (e) => { window.__qzSeen = (window.__qzSeen || 0) + 1; e.preventDefault(); };
        for (const type of ["paste", "beforeinput"]) {
          window.addEventListener(type, stop, true);
          window.addEventListener(type, stop, false);
          document.addEventListener(type, stop, true);
          document.addEventListener(type, stop, false);
          addEventListener("DOMContentLoaded", () => {
            for (const el of document.querySelectorAll("input")) {
              el.addEventListener(type, stop, true);
              el.addEventListener(type, stop, false);
              el["on" + type] = stop;
            }
          });
        }
        window.onpaste = stop;`;
      const page = await open({ after: [cancel] });
      await env.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: env.server.base });
      const pasteInto = async (selector) => {
        await page.evaluate(() => navigator.clipboard.writeText("s3cret-Pa55"));
        await page.focus(selector);
        await page.keyboard.press("Control+V");
        await sleep(100);
        return page.inputValue(selector);
      };
      const seenBefore = await page.evaluate(() => window.__qzSeen || 0);
      assert.equal(await pasteInto("#pw"), "s3cret-Pa55");
      assert.equal(await pasteInto("#otp"), "s3cret-Pa55");
      assert.equal(await page.evaluate(() => window.__qzSeen || 0), seenBefore);
      // The same listeners do cancel a paste into an ordinary field.
      assert.equal(await pasteInto("#search"), "");
      assert.ok((await page.evaluate(() => window.__qzSeen || 0)) > seenBefore);
      await page.close();
    });
  });
}

describe("runtime scheduling without idle callback or frames", () => {
  test("a change is cleaned within the idle time-out even when no frame comes", async () => {
    const noFrames = "window.requestAnimationFrame = () => 0; window.cancelAnimationFrame = () => {};";
    const page = await openColumn(env.browser.context, `${env.server.base}/runtime.html`, { idle: false, script: script(), before: [noFrames] });
    await settle(page);
    const took = await page.evaluate(async () => {
      const start = performance.now();
      const runs = window.__qzRuns;
      document.getElementById("feed").append(document.createElement("p"));
      while (window.__qzRuns === runs) await new Promise((r) => setTimeout(r, 5));
      return performance.now() - start;
    });
    // The time-out is 250 ms; a loaded machine may add to it, never take from it.
    assert.ok(took >= 200 && took < 1000, `took ${took} ms`);
    await page.close();
  });
});

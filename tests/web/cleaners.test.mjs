// The six network cleaners and style sheets on fixture pages that imitate each network's
// markup: what is hidden, with which reason, and what stays.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import vm from "node:vm";
import { useColumnBrowser, openColumn, settle, columnInitScript, PLATFORMS, SCHEDULING } from "./support/column_page.mjs";

// expect: a data-qz-hidden reason on the element itself; "within" (inside a hidden box);
// "css" (not displayed through the style sheet, unmarked); null (shown, unmarked).
const CASES = {
  x: [
    ["x-normal", null, "the word Ad inside the post's own text"],
    ["x-promoted", "promoted", "Promoted in the header"],
    ["x-ad-label", "promoted", "an Ad label outside the text"],
    ["x-tracking", "promoted", "placement tracking"],
    ["x-wtf", "module", "Who to follow heading"],
    ["x-wtf-1", "module", "user cell after the heading"],
    ["x-wtf-2", "module", "second user cell"],
    ["x-after-wtf", null, "the next post ends the module"],
    ["x-happening", "module", "What’s happening with a typographic apostrophe"],
    ["x-topic-6", "module", "sixth cell after a heading"],
    ["x-topic-7", null, "seventh cell after a heading"],
    ["x-connect", "css", "connect people cell"],
    ["x-premium", "css", "premium sign-up cell"],
    ["x-sidebar", "css", "right rail"],
    ["x-compose", "css", "floating compose button"],
    ["x-dm", "css", "messages drawer"],
    ["x-bottombar", "css", "logged-out bar"],
    ["x-appbanner", "appstore-banner", "fixed box with an App Store link"],
    ["x-login", null, "fixed login box with a store link and a password field"],
    ["x-nav", null, "the site's own navigation"],
  ],
  threads: [
    ["th-post-1", null, "a post"],
    ["th-module", "module", "Suggested for you, eight parents up"],
    ["th-post-2", null, "a post about trending topics"],
    ["th-deep-heading", "within", "a deep heading hides a box inside its wrapper"],
    ["th-deep-wrap", null, "the wrapper beyond eight parents stays"],
    ["th-getapp", "promo", "Get app pill"],
    ["th-sentence", null, "a fixed box whose text is a whole sentence"],
    ["th-shallow", "module", "a shallow heading stops below the body"],
    ["th-download", "css", "download link"],
    ["th-qr", "css", "QR code"],
    ["th-main", null, "the main region"],
  ],
  facebook: [
    ["fb-normal", null, "the word sponsored in the body and a long link"],
    ["fb-split", "sponsored", "a Sponsored label split with hidden filler"],
    ["fb-adlink", "sponsored", "an ads/about link"],
    ["fb-feedunit", "sponsored", "an ad rendering role"],
    ["fb-pymk", "module", "People you may know in a unit"],
    ["fb-reels-heading", "within", "a Reels heading outside units"],
    ["fb-reels-wrap", null, "the wrapper beyond eight parents stays"],
    ["fb-main", null, "the main region"],
    ["fb-openapp", "promo", "Open in the app bar"],
    ["fb-login", null, "a prompt that holds the user name field"],
    ["fb-leftrail", "css", "left rail"],
    ["fb-rightrail", "css", "right rail"],
    ["fb-stories", "css", "stories tray"],
    ["fb-chat", "css", "chat tab"],
    ["fb-store", "css", "store link"],
  ],
  linkedin: [
    ["li-normal", null, "a post that says promoted in its text"],
    ["li-promoted-desc", "promoted", "Promoted in the actor line"],
    ["li-promoted-sub", "promoted", "Promoted in the actor sub-line"],
    ["li-sponsored-span", "promoted", "a Sponsored span"],
    ["li-promotedness", null, "a word that merely begins with promoted"],
    ["li-pymk", "module", "People you may know in a section"],
    ["li-news", "module", "Today’s news and views in an aside"],
    ["li-loose-heading", "within", "a heading outside units hides its parent"],
    ["li-main", null, "the main region"],
    ["li-messaging", "messaging", "messaging dock"],
    ["li-fab", "fab", "floating Start a post button"],
    ["li-openapp", "promo", "Open in app bar"],
    ["li-sentence", null, "a fixed sentence"],
    ["li-login", null, "fixed login box with LinkedIn's own field names"],
    ["li-aside", "css", "desktop aside"],
  ],
  instagram: [
    ["ig-stories", "stories", "stories tray of canvases"],
    ["ig-grid", null, "a tall list of canvases"],
    ["ig-normal", null, "Sponsored in a caption far below the header"],
    ["ig-sponsored", "sponsored", "Sponsored in the header"],
    ["ig-partnership", "sponsored", "Paid partnership in the header"],
    ["ig-adlink", "sponsored", "an ads/about link"],
    ["ig-suggested-post", "module", "a suggestion heading inside a post"],
    ["ig-suggested-row", "module", "Suggested for you in the feed"],
    ["ig-feed", null, "the box that holds the posts"],
    ["ig-after", null, "the next post"],
    ["ig-openapp", "promo", "Open Instagram bar"],
    ["ig-login", null, "a bar that holds a password field"],
    ["ig-rail", "css", "right rail"],
    ["ig-getapp-link", "css", "get_app link"],
    ["ig-apppage", "css", "the site's app page"],
  ],
  tiktok: [
    ["tt-normal", null, "a caption that begins with Ad"],
    ["tt-adtag", "sponsored", "ad tag"],
    ["tt-label", "sponsored", "Sponsored label"],
    ["tt-adslink", "sponsored", "a link to /ads/"],
    ["tt-short", "sponsored", "a short ad label"],
    ["tt-openapp", "promo", "Open TikTok bar"],
    ["tt-login", null, "the login dialog with a password field"],
    ["tt-download", "css", "download link"],
    ["tt-cookies", "css", "cookie banner"],
  ],
};

test("every assembled column script parses, also with a hostile style sheet", () => {
  const hostile = "a[title=\"x\"]::after { content: '*/ ` \u2028 </script>'; }";
  for (const platform of PLATFORMS) {
    for (const css of [undefined, hostile]) assert.doesNotThrow(() => new vm.Script(columnInitScript(platform, css ? { css } : {})), platform);
  }
});

function state(id) {
  const el = document.getElementById(id);
  if (!el) return "missing";
  const own = el.getAttribute("data-qz-hidden");
  if (own) return own;
  if (el.parentElement && el.parentElement.closest("[data-qz-hidden]")) return "within";
  if (getComputedStyle(el).display === "none") return "css";
  for (let p = el.parentElement; p; p = p.parentElement) if (getComputedStyle(p).display === "none") return "css-within";
  return null;
}

const env = useColumnBrowser({ before, after });

for (const { name, idle } of SCHEDULING) {
  describe(`cleaners ${name}`, () => {
    for (const [platform, cases] of Object.entries(CASES)) {
      test(`${platform}: each element hidden with its reason or left alone`, async () => {
        const page = await openColumn(env.browser.context, `${env.server.base}/${platform}.html`, { platform, idle });
        await settle(page);
        const got = await page.evaluate(
          ({ ids, fn }) => {
            const state = new Function(`return (${fn})`)();
            return ids.map((id) => state(id));
          },
          { ids: cases.map((c) => c[0]), fn: state.toString() },
        );
        const mismatches = cases
          .map(([id, want, why], i) => ({ id, want, got: got[i], why }))
          .filter((c) => c.got !== c.want);
        assert.deepEqual(mismatches, []);
        assert.equal(await page.evaluate(() => document.documentElement.className), `tessaline qz-${platform}`);
        assert.equal(await page.evaluate(() => document.body.hasAttribute("data-qz-hidden")), false);
        assert.deepEqual(page.__errors || [], []);
        await page.close();
      });
    }
  });
}

describe("cleaners over the page's life", () => {
  const open = (platform, { url = `/${platform}.html`, ...options } = {}) =>
    openColumn(env.browser.context, env.server.base + url, { platform, ...options });

  test("tiktok mutes once per column; after the user turns sound on and reloads, it stays on", async () => {
    const page = await open("tiktok");
    // Earlier pages of this origin were muted already; start as a fresh column. This page's
    // first run must be over first, or it could land after the clear and mark the new column muted.
    await settle(page);
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await settle(page);
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("tt-volume").getAttribute("aria-pressed"), localStorage.getItem("tessaline.tiktok.mutedOnce")]),
      ["false", "1"],
    );
    // The fixture starts with sound on again, as after the user turned it back on.
    await page.reload({ waitUntil: "load" });
    await settle(page);
    assert.equal(await page.evaluate(() => document.getElementById("tt-volume").getAttribute("aria-pressed")), "true");
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  test("tiktok without local storage clicks at most once per page load", async () => {
    const noStorage = `Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });`;
    const page = await open("tiktok", { before: [noStorage] });
    await settle(page);
    const clicks = await page.evaluate(async () => {
      const button = document.getElementById("tt-volume");
      let clicks = 0;
      button.addEventListener("click", () => clicks++);
      button.setAttribute("aria-pressed", "true");
      document.body.append(document.createElement("div"));
      await new Promise((r) => setTimeout(r, 400));
      return [clicks, button.getAttribute("aria-pressed")];
    });
    assert.deepEqual(clicks, [0, "true"]);
    await page.close();
  });

  test("a unit still arriving from the network is examined once it is whole", async () => {
    for (const idle of [true, false]) {
      const page = await open("facebook", { idle, url: "/facebook.html?split=so%3C%2Fspan%3E%3Cspan%20class" });
      await settle(page);
      assert.equal(await page.evaluate(() => document.getElementById("fb-split").getAttribute("data-qz-hidden")), "sponsored", `idle: ${idle}`);
      await page.close();
    }
  });

  test("a unit already examined is not tested again when it later gains a label", async () => {
    const page = await open("facebook");
    await settle(page);
    await page.evaluate(() => {
      document.getElementById("fb-later-slot").innerHTML = '<a role="link" href="/x">Sponsored</a>';
    });
    await settle(page);
    assert.deepEqual(
      await page.evaluate(() => {
        const unit = document.getElementById("fb-later");
        return [unit.getAttribute("data-qz-checked"), unit.getAttribute("data-qz-hidden")];
      }),
      ["1", null],
    );
    await page.close();
  });

  test("units that arrive later are cleaned on the next run", async () => {
    const page = await open("x");
    await settle(page);
    await page.evaluate(() => {
      const cell = document.createElement("div");
      cell.setAttribute("data-testid", "cellInnerDiv");
      cell.id = "x-late";
      cell.innerHTML = '<article data-testid="tweet"><div data-testid="tweetText"><span>late ad</span></div><span>Promoted</span></article>';
      document.getElementById("timeline").append(cell);
    });
    await page.waitForFunction(() => document.getElementById("x-late").getAttribute("data-qz-hidden") === "promoted", null, { timeout: 3000, polling: 20 });
    await page.close();
  });
});

// The page at the window sizes the program allows, from its minimum of 720x480 up: every
// control of the top bar whole and in the window, the tabs readable, and dialogs whose title
// and buttons stay in view and whose top edge stays put while their content changes.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attach, boardWith, filesOf, openCompose, stageLikeTheCore } from "./support/compose.mjs";
import { keepScreenshot } from "./support/screen.mjs";
import { fixture, lastReported, measuredBoxes, useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

const SIZES = [
  { width: 720, height: 480 },
  { width: 900, height: 600 },
  { width: 1440, height: 900 },
];
const NETWORKS = ["x", "threads", "facebook", "linkedin", "instagram", "tiktok"];

// The six networks, each column titled as its network, and a second X account titled Work.
function sixNetworks() {
  const board = boardWith([...NETWORKS, "x"]);
  const names = Object.fromEntries(fixture("list_platforms").map((p) => [p.id, p.name]));
  board.columns.forEach((c, i) => {
    c.title = i === NETWORKS.length ? "Work" : names[c.platform];
  });
  return board;
}

// A post that failed: the Posts button's pill then reads "1 failed", wider than a count.
function failedPost() {
  const post = { ...fixture("list_posts")[0], id: "p9", status: "failed" };
  post.results = post.results.map((r) => ({ ...r, state: "failed", message: "gone" }));
  return post;
}

const openAt = (viewport, extra) =>
  shared.suite.open({
    viewport,
    setup(core) {
      core.answer("get_corkboard", sixNetworks());
      stageLikeTheCore(core);
      extra?.(core);
    },
  });

// Each top bar control that is shown, with what keeps it from being used or read: a box
// outside the window or the bar, a text wider than its box, another control over it.
function topBarFaults(page) {
  return page.evaluate(() => {
    const bar = document.getElementById("topbar").getBoundingClientRect();
    const controls = [
      ...document.querySelectorAll("#topbar button, #column-width, #column-width-value, .topbar__width > span, .topbar__name"),
    ].filter((el) => el.getClientRects().length > 0);
    const faults = [];
    const boxes = controls.map((el) => [el.id || el.className || el.textContent, el.getBoundingClientRect(), el]);
    for (const [name, r, el] of boxes) {
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) faults.push(`${name} outside the window`);
      if (r.left < bar.left || r.right > bar.right || r.top < bar.top || r.bottom > bar.bottom) faults.push(`${name} outside the bar`);
      if (el.scrollWidth > el.clientWidth + 1 || (el.clientWidth === 0 && el.textContent)) faults.push(`${name} cut: ${el.scrollWidth} > ${el.clientWidth}`);
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!el.contains(hit)) faults.push(`${name} covered by ${hit?.id || hit?.className}`);
    }
    for (const [a, ra, ea] of boxes) {
      for (const [b, rb, eb] of boxes) {
        if (ea === eb || ea.contains(eb) || eb.contains(ea) || a > b) continue;
        const overlap = ra.left < rb.right - 1 && rb.left < ra.right - 1 && ra.top < rb.bottom - 1 && rb.top < ra.bottom - 1;
        if (overlap) faults.push(`${a} overlaps ${b}`);
      }
    }
    return { faults, height: bar.height, shown: boxes.map(([name]) => name) };
  });
}

// Each tab's badge is whole; its title is either left out or shows at least a few letters, and
// a title that repeats the badge shows whole or not at all.
function tabFaults(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".tab")].flatMap((tab) => {
      const badge = tab.querySelector(".tab__badge");
      const title = tab.querySelector(".tab__title");
      const t = tab.getBoundingClientRect();
      const b = badge.getBoundingClientRect();
      const name = `${badge.textContent}/${title.textContent}`;
      const faults = [];
      if (badge.scrollWidth > badge.clientWidth + 1 || b.left < t.left || b.right > t.right) faults.push(`${name}: badge cut`);
      const shown = title.offsetTop < tab.clientHeight;
      const cut = title.scrollWidth > title.clientWidth + 1;
      const letters = 3 * parseFloat(getComputedStyle(title).fontSize);
      if (shown && cut && title.clientWidth < letters) faults.push(`${name}: title cut to ${title.clientWidth} px`);
      if (shown && cut && tab.classList.contains("tab--same-title")) faults.push(`${name}: repeated title cut`);
      return faults;
    }),
  );
}

describe("top bar", () => {
  for (const size of SIZES) {
    test(`every control whole and in the window at ${size.width}x${size.height}; the boxes reported follow the bar`, async () => {
      const shell = await openAt(size);
      const { page, core } = shell;
      await shell.emit("corkboard://post-update", failedPost());
      await page.waitForFunction(() => document.getElementById("scheduled-count").textContent.includes("failed"));
      await shell.quiet();
      const top = await topBarFaults(page);
      assert.deepEqual(top.faults, []);
      for (const id of ["app-version", "toggle-adblock", "open-scheduled", "open-compose", "add-column", "column-width"]) {
        assert.ok(top.shown.includes(id), `${id} is shown`);
      }
      if (size.width === 1440) assert.equal(top.height, 44, "one row where there is room");
      assert.deepEqual(await tabFaults(page), []);
      const boxes = await measuredBoxes(page);
      assert.deepEqual(
        boxes.map((b) => lastReported(core).get(b.id)),
        boxes,
      );
      await keepScreenshot(page, `topbar-${size.width}x${size.height}`);
      await shell.close();
    });
  }

  test("a bar that takes a second row without a resize moves the reported boxes with it", async () => {
    const shell = await openAt({ width: 1440, height: 600 });
    const { page, core } = shell;
    // The narrowest window that still holds the bar on one row.
    const need = await page.evaluate(() => {
      const bar = document.getElementById("topbar");
      const style = getComputedStyle(bar);
      const items = [...bar.children];
      const basis = (el) => (el.classList.contains("topbar__center") ? parseFloat(getComputedStyle(el).flexBasis) : el.offsetWidth);
      return Math.ceil(
        items.reduce((sum, el) => sum + basis(el), 0) +
          parseFloat(style.columnGap) * (items.length - 1) +
          parseFloat(style.paddingLeft) +
          parseFloat(style.paddingRight),
      );
    });
    await page.setViewportSize({ width: need + 1, height: 600 });
    await shell.quiet();
    assert.equal(await page.$eval("#topbar", (b) => b.getBoundingClientRect().height), 44);
    const before = (await measuredBoxes(page))[0];

    await shell.emit("corkboard://post-update", failedPost());
    await core.until(() => lastReported(core).get(before.id).y > before.y);
    await shell.quiet();
    const top = await topBarFaults(page);
    assert.ok(top.height > 44, `two rows: ${top.height}`);
    assert.deepEqual(top.faults, []);
    const boxes = await measuredBoxes(page);
    assert.deepEqual(
      boxes.map((b) => lastReported(core).get(b.id)),
      boxes,
    );
    assert.equal(boxes[0].y - before.y, top.height - 44);
    await shell.close();
  });
});

// Where the dialog's parts stand, and what of it scrolls.
function dialogState(page, id, { title, actions }) {
  return page.evaluate(
    ([dialogId, titleSel, actionSels]) => {
      const dialog = document.getElementById(dialogId);
      const d = dialog.getBoundingClientRect();
      const faults = [];
      const inView = (sel) => {
        const el = dialog.querySelector(sel);
        const r = el.getBoundingClientRect();
        if (r.top < Math.max(0, d.top) || r.bottom > Math.min(innerHeight, d.bottom) || r.left < 0 || r.right > innerWidth) {
          faults.push(`${sel} out of view: ${Math.round(r.top)}..${Math.round(r.bottom)} in ${Math.round(d.top)}..${Math.round(d.bottom)}`);
        }
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!el.contains(hit)) faults.push(`${sel} covered by ${hit?.id || hit?.className}`);
      };
      inView(titleSel);
      for (const sel of actionSels) inView(sel);
      if (d.top < 0 || d.bottom > innerHeight) faults.push(`dialog ${Math.round(d.top)}..${Math.round(d.bottom)} beyond the window`);
      // Only the middle scrolls: neither the dialog nor its form has anything to scroll.
      for (const el of [dialog, dialog.firstElementChild]) {
        if (el.scrollHeight > el.clientHeight + 1) faults.push(`${el.id || el.className} scrolls`);
      }
      const middles = [...dialog.querySelectorAll(".dialog__body, .posts, .checks")].filter((el) => el.scrollHeight > el.clientHeight + 1);
      return { faults, top: d.top, bottom: d.bottom, scrolling: middles.map((el) => el.id || el.className) };
    },
    [id, title, actions],
  );
}

const COMPOSE = { title: ".dialog__title", actions: ["#compose-cancel", "#compose-schedule", "#compose-now"] };

describe("dialogs", () => {
  for (const size of [SIZES[0], SIZES[2]]) {
    test(`the tallest compose at ${size.width}x${size.height}: title and buttons in view, the top stays put`, async () => {
      const shell = await openAt(size);
      const { page } = shell;
      await openCompose(shell);
      const tops = [];
      const check = async (step) => {
        const state = await dialogState(page, "compose-dialog", COMPOSE);
        assert.deepEqual(state.faults, [], step);
        tops.push([step, state.top]);
        return state;
      };
      await check("opened");
      await page.keyboard.type("H");
      await check("first key");
      await page.keyboard.type("ello, every network");
      await attach(shell, filesOf([["image", 1000], ["image", 2000], ["image", 3000], ["image", 4000]]), 4);
      await check("four attachments");
      for (const [i, platform] of NETWORKS.entries()) {
        await page.click(`#compose-targets .target[data-key="${platform}|k${i}"] .target__variant-toggle`);
        await page.keyboard.type(` on ${platform}`);
        await check(`own text for ${platform}`);
      }
      const full = await check("full");
      assert.deepEqual(full.scrolling, ["dialog__body"], "the middle scrolls");
      // The buttons are there to be pressed.
      await page.click("#compose-cancel");
      await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
      await openCompose(shell);
      await check("reopened from the draft");
      const first = tops[0][1];
      assert.deepEqual(
        tops.filter(([, top]) => Math.abs(top - first) > 0.5),
        [],
        "the top edge moved",
      );
      await page.$eval("#compose-dialog .dialog__body", (b) => (b.scrollTop = b.scrollHeight));
      await keepScreenshot(page, `compose-${size.width}x${size.height}`);
      await shell.close();
    });
  }

  for (const size of [SIZES[0], SIZES[2]]) {
    test(`posts at ${size.width}x${size.height}: "Check targets" keeps the top, the tools and the list in view`, async () => {
      const posts = Array.from({ length: 30 }, (_, i) => ({ ...fixture("list_posts")[0], id: `p${i}`, scheduledAt: 1893456000000 + i * 60000 }));
      let release;
      const shell = await openAt(size, (core) => {
        core.answer("list_posts", posts);
        release = core.hold("check_targets");
      });
      const { page, core } = shell;
      const parts = { title: ".dialog__title", actions: ["#scheduled-close", "#posts-check", "#posts-clear", '[data-filter="failed"]', ".post"] };
      await page.click("#open-scheduled");
      await page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
      const opened = await dialogState(page, "scheduled-dialog", parts);
      assert.deepEqual(opened.faults, []);
      await page.click("#posts-check");
      await core.until(() => core.named("check_targets").length === 1);
      for (const [i, platform] of NETWORKS.entries()) {
        await shell.emit("corkboard://target-check", {
          target: { platform, profile: `k${i}`, userAgent: "desktop" },
          state: i % 2 ? "ok" : "failed",
          message: i % 2 ? "composer reached" : "the composer did not open: the column is logged out",
        });
      }
      await page.waitForFunction(() => document.querySelectorAll("#posts-checks .target-row").length >= 6);
      const checked = await dialogState(page, "scheduled-dialog", parts);
      assert.deepEqual(checked.faults, []);
      assert.equal(checked.top, opened.top, "the top edge moved");
      assert.ok(checked.scrolling.includes("posts-list"), `the list scrolls: ${checked.scrolling}`);
      await keepScreenshot(page, `posts-${size.width}x${size.height}`);
      release();
      await shell.quiet();
      await shell.close();
    });
  }

  test("the column dialogs and a long message at 720x480 keep their title and buttons in view", async () => {
    const shell = await openAt(SIZES[0]);
    const { page } = shell;
    await page.click("#add-column");
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    assert.deepEqual((await dialogState(page, "add-dialog", { title: ".dialog__title", actions: ["#add-cancel", "#add-submit"] })).faults, []);
    await keepScreenshot(page, "add-column-720x480");
    await page.click("#add-cancel");

    await page.click('#corkboard [data-id="k0"] [data-action="remove"]');
    await page.waitForFunction(() => document.getElementById("remove-dialog").open);
    assert.deepEqual((await dialogState(page, "remove-dialog", { title: "#remove-title", actions: ["#remove-cancel", "#remove-confirm"] })).faults, []);
    await page.click("#remove-cancel");
    await page.waitForFunction(() => !document.getElementById("remove-dialog").open);

    // A core error of many lines.
    shell.answerMessages = false;
    const lines = Array.from({ length: 40 }, (_, i) => `k${i}: the composer did not open: the column is logged out`);
    shell.core.fail("create_post", lines.join("\n"));
    await openCompose(shell);
    await page.keyboard.type("hello");
    await page.click("#compose-now");
    await page.waitForFunction(() => document.getElementById("message-dialog").open);
    const message = await dialogState(page, "message-dialog", { title: "#message-text", actions: ["#message-ok"] });
    assert.deepEqual(message.faults, []);
    assert.deepEqual(message.scrolling, ["message-text"]);
    await keepScreenshot(page, "message-720x480");
    await page.click("#message-ok");
    await page.waitForFunction(() => !document.getElementById("message-dialog").open);
    await shell.close();
  });
});

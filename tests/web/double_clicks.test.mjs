import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attach, file, openCompose, stageLikeTheCore } from "./support/compose.mjs";
import { useShellSuite } from "./support/shell.mjs";

// A double-click does what one click does, where the first click's action moves or changes what
// stands under the pointer. The page's clock is the test's, so "120 ms later" and "a person's
// next click" are exact.
const shared = useShellSuite({ clock: true });

const MINUTE = 60000;
const X = { platform: "x", profile: "c1", userAgent: "desktop" };
const THREADS = { platform: "threads", profile: "c3", userAgent: "desktop" };
const result = (target, state) => ({ target, state, message: "", finishedAt: null, uncertain: false });
const post = (id, status, minutes, state = "pending") => ({
  id,
  text: `post ${id}`,
  scheduledAt: Date.now() + minutes * MINUTE,
  createdAt: Date.now() - 60 * MINUTE,
  status,
  results: [result(X, state), result(THREADS, state)],
  media: [],
  mediaPruned: false,
});

// The two ways a quick pair of clicks comes: the engine's double-click (the second click counted
// as such), and two plain clicks 120 ms apart after the first one's answer has been drawn.
const WAYS = [
  {
    name: "a double-click",
    async twice(page, point) {
      await page.mouse.dblclick(point.x, point.y);
    },
  },
  {
    name: "two clicks 120 ms apart",
    async twice(page, point, drawn) {
      await page.mouse.click(point.x, point.y);
      await drawn();
      await page.clock.runFor(120);
      await page.mouse.click(point.x, point.y);
    },
  },
];

const centre = (page, selector) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
const answered = (core, command, n) => core.until(() => core.named(command).length === n && core.calls.every((c) => c.settled));
const ids = (core, command) => core.named(command).map((c) => c.args.id);

// The first card (the list opens with a spacer, a div).
const buttons = "#posts-list .post:first-of-type .post__actions";
const firstCard = (page) =>
  page.$eval("#posts-list .post", (c) => ({
    id: c.dataset.id,
    buttons: [...c.querySelectorAll(".post__actions button")].filter((b) => !b.hidden).map((b) => b.dataset.action),
  }));

// The posts dialog over `posts`, each post changed by the core as it answers: the new state comes
// by event before the answer, as the real core sends it.
async function postsDialog(posts) {
  const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", posts) });
  const { page, core } = shell;
  const byId = new Map(posts.map((p) => [p.id, p]));
  const change = (command, next) =>
    core.on(command, async ({ id }) => {
      const payload = next(byId.get(id));
      if ("deleted" in payload) byId.delete(id);
      else byId.set(id, payload);
      await shell.emit("corkboard://post-update", payload);
      return null;
    });
  change("cancel_post", (p) => ({ ...p, status: "cancelled" }));
  change("retry_post", (p) => ({ ...p, status: "pending", scheduledAt: Date.now(), results: p.results.map((r) => ({ ...r, state: "pending" })) }));
  change("delete_post", (p) => ({ id: p.id, deleted: true }));
  await page.click("#open-scheduled");
  await page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
  return shell;
}

// Pauses the page's clock for `body`, then lets it flow again for the next test.
async function paused(page, body) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  try {
    await body();
  } finally {
    await page.clock.resume();
  }
}

// Past the pairing of quick clicks: a person's next click at the same spot.
const later = (page) => page.clock.runFor(600);

// Each button pressed on the first card, what the card shows after one press (the button that
// takes the pressed one's place), the commands sent, and what one more click at a person's pace
// then sends.
const CARD_CASES = [
  {
    name: "⏹ cancels and never retries",
    posts: () => [post("soon", "pending", 30), post("old", "done", -60, "posted")],
    press: "cancel",
    card: { id: "soon", buttons: ["again", "retry", "delete"] },
    inPlace: "retry",
    sent: { cancel_post: ["soon"], retry_post: [], delete_post: [] },
    next: { cancel_post: ["soon"], retry_post: ["soon"], delete_post: [] },
  },
  {
    name: "✕ deletes one post, not the next that moves up",
    posts: () => ["a", "b", "c", "d", "e"].map((id, i) => post(id, "cancelled", -i)),
    press: "delete",
    card: { id: "b", buttons: ["again", "retry", "delete"] },
    inPlace: "delete",
    sent: { cancel_post: [], retry_post: [], delete_post: ["a"] },
    next: { cancel_post: [], retry_post: [], delete_post: ["a", "b"] },
  },
  {
    name: "↻ retries and never cancels",
    posts: () => [post("failed", "failed", -5, "failed"), post("older", "done", -60, "posted")],
    press: "retry",
    card: { id: "failed", buttons: ["edit", "cancel", "delete"] },
    inPlace: "cancel",
    sent: { cancel_post: [], retry_post: ["failed"], delete_post: [] },
    next: { cancel_post: ["failed"], retry_post: ["failed"], delete_post: [] },
  },
];

describe("a double-click on a post card's button", () => {
  for (const way of WAYS) {
    for (const c of CARD_CASES) {
      test(`${c.name}, by ${way.name}`, async () => {
        const shell = await postsDialog(c.posts());
        const { page, core } = shell;
        const sent = () => Object.fromEntries(Object.keys(c.sent).map((command) => [command, ids(core, command)]));
        const calls = (expected) => Object.values(expected).reduce((n, list) => n + list.length, 0);
        await paused(page, async () => {
          const point = await centre(page, `${buttons} [data-action="${c.press}"]`);
          await way.twice(page, point, () => answered(core, `${c.press}_post`, 1));
          await answered(core, `${c.press}_post`, 1);
          await later(page);
          assert.deepEqual(await firstCard(page), c.card);
          assert.deepEqual(await centre(page, `${buttons} [data-action="${c.inPlace}"]`), point, "the button in the pressed one's place");
          assert.deepEqual(sent(), c.sent);
          // One click at a person's pace does what it says.
          await page.mouse.click(point.x, point.y);
          await core.until(() => calls(sent()) === calls(c.next) && core.calls.every((call) => call.settled));
          assert.deepEqual(sent(), c.next);
        });
        assert.deepEqual(shell.dialogs, []);
        await shell.close();
      });
    }
  }
});

describe("a double-click elsewhere where things move under the pointer", () => {
  for (const way of WAYS) {
    test(`an attachment's ✕ removes that one, not the next tile, by ${way.name}`, async () => {
      const shell = await shared.suite.open({ setup: stageLikeTheCore });
      const { page, core } = shell;
      await openCompose(shell);
      await attach(shell, [file("one.png", "image/png"), file("two.png", "image/png")], 2);
      const names = () => page.$$eval("#compose-media .attachment__name", (ns) => ns.map((n) => n.textContent));
      await paused(page, async () => {
        const point = await centre(page, "#compose-media .attachment:first-child .attachment__remove");
        await way.twice(page, point, () => answered(core, "discard_media", 1));
        await answered(core, "discard_media", 1);
        await later(page);
        assert.deepEqual(await names(), ["two.png"]);
        assert.deepEqual(await centre(page, "#compose-media .attachment:first-child .attachment__remove"), point);
        await page.mouse.click(point.x, point.y);
        await answered(core, "discard_media", 2);
        assert.deepEqual(await names(), []);
      });
      assert.deepEqual(
        core.named("discard_media").map((c) => c.args.media.map((m) => m.name)),
        [["one.png"], ["two.png"]],
      );
      await shell.close();
    });

    test(`a column's 🖥 switches to the phone site and not back, by ${way.name}`, async () => {
      const shell = await shared.suite.open();
      const { page, core } = shell;
      const ua = '#corkboard [data-id="c1"] [data-role="ua"]';
      const switches = () => core.named("column_action").map((c) => c.args.action.kind);
      const switched = async (n, face) => {
        await answered(core, "column_action", n);
        // Polled from here: the page's own timers stand still with its clock.
        for (;;) {
          const b = await page.$eval(ua, (el) => [el.textContent, el.disabled]);
          if (b[0] === face && !b[1]) break;
          await new Promise((r) => setTimeout(r, 20));
        }
      };
      await paused(page, async () => {
        const point = await centre(page, ua);
        await way.twice(page, point, () => switched(1, "📱"));
        await switched(1, "📱");
        await later(page);
        assert.deepEqual(switches(), ["mobile"]);
        await page.mouse.click(point.x, point.y);
        await switched(2, "🖥");
        assert.deepEqual(switches(), ["mobile", "desktop"]);
      });
      await shell.close();
    });
  }

  test("a second click at the spot after the pointer went away and came back counts", async () => {
    const shell = await postsDialog(["a", "b"].map((id, i) => post(id, "cancelled", -i)));
    const { page, core } = shell;
    await paused(page, async () => {
      const point = await centre(page, `${buttons} [data-action="delete"]`);
      await page.mouse.click(point.x, point.y);
      await answered(core, "delete_post", 1);
      await page.mouse.move(point.x, point.y + 40);
      await page.mouse.click(point.x, point.y);
      await answered(core, "delete_post", 2);
      assert.deepEqual(ids(core, "delete_post"), ["a", "b"]);
    });
    await shell.close();
  });
});

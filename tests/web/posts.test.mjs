import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { boardWith, composeState, localTime } from "./support/compose.mjs";
import { boardOf, bridgeFixture, fixture, useShellSuite } from "./support/shell.mjs";

const MARKUP = `<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">`;
const HOUR = 3600000;
const DAY = 86400000;

const shared = useShellSuite();

const X = { platform: "x", profile: "c1", userAgent: "desktop" };
const LINKEDIN = { platform: "linkedin", profile: "c2", userAgent: "mobile" };
const THREADS = { platform: "threads", profile: "c3", userAgent: "desktop" };

const result = (target, state = "pending", extra = {}) => ({ target, state, message: "", finishedAt: null, uncertain: false, ...extra });
let serial = 0;
const post = (status, results, extra = {}) => ({
  id: `p${++serial}`,
  text: `post ${serial}`,
  scheduledAt: Date.now() - serial * HOUR,
  createdAt: Date.now() - DAY,
  status,
  results,
  media: [],
  mediaPruned: false,
  ...extra,
});

const openPosts = async (shell) => {
  await shell.page.click("#open-scheduled");
  await shell.page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
};
const closed = (page) => page.waitForFunction(() => !document.getElementById("scheduled-dialog").open);
const pill = (page) =>
  page.$eval("#scheduled-count", (p) => ({ hidden: p.hidden, text: p.textContent, danger: p.classList.contains("pill--danger") }));
const cards = (page) =>
  page.$$eval("#posts-list .post", (cs) =>
    cs.map((c) => ({
      id: c.dataset.id,
      status: c.querySelector('[data-role="status"]').textContent,
      summary: c.querySelector('[data-role="summary"]').textContent,
      buttons: [...c.querySelectorAll(".post__actions button")].filter((b) => !b.hidden).map((b) => b.dataset.action),
    })),
  );
const click = (page, id, action) => page.click(`#posts-list .post[data-id="${id}"] .post__actions [data-action="${action}"]`);

describe("posts pill", () => {
  test("counts queued and failed posts, and follows the events while the dialog is closed", async () => {
    const cases = [
      { posts: ["failed", "failed", "pending", "posting", "pending"], pill: { hidden: false, text: "2 failed", danger: true } },
      { posts: ["pending", "posting", "pending", "done"], pill: { hidden: false, text: "3", danger: false } },
      { posts: ["done", "cancelled"], pill: { hidden: true, text: "0", danger: false } },
      { posts: [], pill: { hidden: true, text: "0", danger: false } },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", c.posts.map((s) => post(s, [result(X)]))) });
      assert.deepEqual(await pill(shell.page), c.pill, c.posts.join());
      await shell.close();
    }

    const queued = [post("pending", [result(X)]), post("pending", [result(X)])];
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", queued) });
    const { page } = shell;
    assert.deepEqual(await pill(page), { hidden: false, text: "2", danger: false });
    await shell.emit("corkboard://post-update", { ...queued[0], status: "failed", results: [result(X, "failed")] });
    assert.deepEqual(await pill(page), { hidden: false, text: "1 failed", danger: true });
    await shell.emit("corkboard://post-update", { deleted: true, id: queued[0].id });
    assert.deepEqual(await pill(page), { hidden: false, text: "1", danger: false });
    await shell.emit("corkboard://post-update", { deleted: true, id: queued[1].id });
    assert.equal((await pill(page)).hidden, true);
    await shell.close();
  });
});

describe("posts dialog", () => {
  test("cards: status, summary and the actions each status allows, latest first", async () => {
    const minutesAgo = (n) => ({ scheduledAt: Date.now() - n * 60000 });
    const posts = [
      post("pending", [result(X), result(LINKEDIN)], { scheduledAt: Date.now() + DAY }),
      post("posting", [result(X, "posted"), result(LINKEDIN, "posting"), result(THREADS)], minutesAgo(1)),
      post("done", [result(X, "posted")], minutesAgo(2)),
      post("done", [result(X, "posted"), result(THREADS, "posted")], minutesAgo(3)),
      post("failed", [result(X, "posted"), result(LINKEDIN, "failed", { message: "timed out" })], minutesAgo(4)),
      post("cancelled", [result(THREADS)], minutesAgo(5)),
    ];
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [...posts].reverse()) });
    const { page } = shell;
    await openPosts(shell);
    assert.deepEqual(
      (await cards(page)).map(({ status, summary, buttons }) => [status, summary, buttons]),
      [
        ["pending", "2 targets", ["edit", "cancel", "delete"]],
        ["posting", "sending… 1 of 3 done", []],
        ["sent", "posted to X", ["again", "delete"]],
        ["sent", "2 targets", ["again", "delete"]],
        ["failed", "1 of 2 failed", ["again", "retry", "delete"]],
        ["cancelled", "1 target, not sent", ["again", "retry", "delete"]],
      ],
    );
    assert.deepEqual(
      await page.$$eval("#posts-list .post__status", (s) => s.map((x) => x.dataset.status)),
      ["pending", "posting", "done", "done", "failed", "cancelled"],
    );
    // The time: friendly, "scheduled for" while pending, with the full date as its title.
    const times = await page.$$eval("#posts-list .post__time", (ts) => ts.map((t) => [t.textContent, t.title, t.dateTime]));
    const [pendingTime] = times;
    const expectedTime = await page.evaluate((ms) => {
      const d = new Date(ms);
      return ["scheduled for tomorrow " + d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" }), d.toLocaleString(), d.toISOString()];
    }, posts[0].scheduledAt);
    assert.deepEqual(pendingTime, expectedTime);
    assert.match(times[1][0], /^(today|yesterday) /);
    await shell.close();
  });

  test("friendly times by day", async () => {
    const shell = await shared.suite.open();
    const rows = await shell.page.evaluate(async () => {
      const { friendlyTime } = await import("/src/compose/posts.js");
      const now = new Date(2026, 5, 15, 12, 0);
      const clock = (d) => d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
      return [
        new Date(2026, 5, 15, 0, 5),
        new Date(2026, 5, 14, 23, 59),
        new Date(2026, 5, 16, 8, 0),
        new Date(2026, 0, 2, 9, 30),
        new Date(2025, 11, 31, 9, 30),
      ].map((d) => [friendlyTime(d.getTime(), now), clock(d), d.toLocaleDateString([], { month: "short", day: "numeric" }), d.toLocaleDateString([], { day: "numeric", month: "short", year: "numeric" })]);
    });
    const [today, yesterday, tomorrow, thisYear, lastYear] = rows;
    assert.equal(today[0], `today ${today[1]}`);
    assert.equal(yesterday[0], `yesterday ${yesterday[1]}`);
    assert.equal(tomorrow[0], `tomorrow ${tomorrow[1]}`);
    assert.equal(thisYear[0], `${thisYear[2]}, ${thisYear[1]}`);
    assert.equal(lastYear[0], lastYear[3]);
    await shell.close();
  });

  test("target rows: states, notes, messages, and columns that are gone", async () => {
    const gone = { platform: "instagram", profile: "old", userAgent: "desktop" };
    const at = Date.now() - 5 * 60000;
    const p = post(
      "failed",
      [
        result(X, "posted", { message: "posted (sent late)", finishedAt: at, text: `own ${MARKUP}` }),
        result(LINKEDIN, "failed", { message: `did not confirm ${MARKUP}`, uncertain: true, finishedAt: at }),
        result(THREADS, "failed", { message: `composer not found ${MARKUP}`, finishedAt: at }),
        result(gone, "pending"),
        result({ platform: "mastodon", profile: "m", userAgent: "desktop" }, "posting"),
      ],
      {
        text: MARKUP,
        media: [
          { id: "a", name: `cat ${MARKUP}.png`, mime: "image/png", kind: "image", size: 2048, file: "a.png" },
          { id: "b", name: "clip.gif", mime: "image/gif", kind: "gif", size: 3 * 1048576, file: "b.gif" },
        ],
        mediaPruned: true,
      },
    );
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [p]) });
    const { page } = shell;
    await openPosts(shell);
    const rows = await page.$$eval("#posts-list .target-row", (rs) =>
      rs.map((r) => ({
        state: r.dataset.state,
        target: r.dataset.target,
        accent: r.style.getPropertyValue("--accent"),
        cells: [...r.children].map((c) => c.textContent),
        open: [r.querySelector("[data-action='open']").disabled, r.querySelector("[data-action='open']").title],
        time: r.querySelector(".target-row__time").title !== "",
      })),
    );
    const clock = await page.evaluate((ms) => new Date(ms).toLocaleTimeString([], { hour: "numeric", minute: "2-digit" }), at);
    assert.deepEqual(rows, [
      {
        state: "posted",
        target: "x|c1",
        accent: "#e7e9ea",
        cells: ["X", "x.com", "✓ posted", clock, "open column", `own ${MARKUP}`, "sent late — Tessaline was not running at the scheduled time"],
        open: [false, "Scroll to the X column"],
        time: true,
      },
      {
        state: "failed",
        target: "linkedin|c2",
        accent: "#0a66c2",
        cells: [
          "LinkedIn",
          "linkedin.com",
          "? unconfirmed",
          clock,
          "open column",
          `Post was pressed but the site did not confirm (did not confirm ${MARKUP}). It may be there — check the column before retrying.`,
        ],
        open: [false, "Scroll to the LinkedIn column"],
        time: true,
      },
      {
        state: "failed",
        target: "threads|c3",
        accent: "#f3f5f7",
        cells: ["Threads", "threads.net", "✕ failed", clock, "open column", `composer not found ${MARKUP}`],
        open: [false, "Scroll to the Threads column"],
        time: true,
      },
      {
        state: "pending",
        target: "instagram|old",
        accent: "#e1306c",
        cells: ["Instagram", "column removed", "queued", "", "open column"],
        open: [true, "That column is no longer on the corkboard"],
        time: false,
      },
      {
        state: "posting",
        target: "mastodon|m",
        accent: "var(--text-muted)",
        cells: ["mastodon", "column removed", "posting…", "", "open column"],
        open: [true, "That column is no longer on the corkboard"],
        time: false,
      },
    ]);
    assert.equal(await page.textContent("#posts-list .post__text"), MARKUP);
    assert.deepEqual(await page.$$eval("#posts-list .post__media li", (l) => l.map((x) => x.textContent)), [
      `📎 cat ${MARKUP}.png · image · 2 KB`,
      "📎 clip.gif · GIF · 3 MB",
      "files removed after 30 days",
    ]);
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // A click on the text folds it out and back, unless text is selected.
    await page.click("#posts-list .post__text");
    assert.equal(await page.$eval("#posts-list .post", (c) => c.classList.contains("is-expanded")), true);
    await page.click("#posts-list .post__text");
    assert.equal(await page.$eval("#posts-list .post", (c) => c.classList.contains("is-expanded")), false);
    // An empty text reads "(no text)".
    await shell.emit("corkboard://post-update", { ...p, text: "" });
    assert.equal(await page.textContent("#posts-list .post__text"), "(no text)");
    await shell.close();
  });

  test("filters: counts, the empty texts, and the filter kept across openings", async () => {
    const posts = [post("pending", [result(X)]), post("done", [result(X, "posted")]), post("cancelled", [result(X)])];
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", []) });
    const { page, core } = shell;
    const filters = () =>
      page.$$eval("#posts-filters .filter", (fs) =>
        fs.map((f) => [f.dataset.filter, f.classList.contains("is-active"), f.getAttribute("aria-pressed"), f.querySelector(".filter__count").textContent]),
      );
    const empties = { all: "Nothing queued or sent yet.", queued: "Nothing waiting to go out.", sent: "Nothing has gone out yet.", failed: "No failures." };
    await openPosts(shell);
    for (const [filter, text] of Object.entries(empties)) {
      await page.click(`#posts-filters [data-filter="${filter}"]`);
      assert.equal(await page.textContent("#posts-list .posts__empty"), text, filter);
    }
    // The events keep the list while the dialog is closed; the last filter stays.
    await page.click("#scheduled-close");
    await closed(page);
    for (const p of posts) await shell.emit("corkboard://post-update", p);
    await openPosts(shell);
    assert.deepEqual(await filters(), [
      ["all", false, "false", "3"],
      ["queued", false, "false", "1"],
      ["sent", false, "false", "1"],
      ["failed", true, "true", "0"],
    ]);
    const shown = async (filter) => {
      await page.click(`#posts-filters [data-filter="${filter}"]`);
      return (await cards(page)).map((c) => c.id);
    };
    assert.deepEqual(await shown("queued"), [posts[0].id]);
    assert.deepEqual(await shown("sent"), [posts[1].id]);
    // Cancelled posts show only under All.
    assert.deepEqual(await shown("all"), posts.map((p) => p.id));
    // A post deleted elsewhere leaves the open dialog at once.
    await shell.emit("corkboard://post-update", { deleted: true, id: posts[1].id });
    assert.deepEqual((await cards(page)).map((c) => c.id), [posts[0].id, posts[2].id]);
    await shell.close();
  });

  test("retry asks first when a target may already be out", async () => {
    const unsure = post("failed", [
      result(X, "failed", { uncertain: true, message: "no confirmation" }),
      result(LINKEDIN, "failed", { uncertain: true }),
      result(THREADS, "failed", { message: "composer not found" }),
    ]);
    const plain = post("failed", [result(THREADS, "failed", { message: "composer not found" })]);
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [unsure, plain]) });
    const { page, core } = shell;
    await openPosts(shell);
    const question =
      "X, LinkedIn: Post was pressed but the site did not confirm. The post may already be there — check the column first." +
      "\n\nRetry anyway? (It would be posted twice if it did go out.)";
    shell.replies.push(false);
    await click(page, unsure.id, "retry");
    await shell.quiet();
    assert.deepEqual(shell.dialogs, [question]);
    assert.equal(core.named("retry_post").length, 0, "declined");
    await click(page, unsure.id, "retry");
    await core.until(() => core.named("retry_post").length === 1);
    assert.deepEqual(core.named("retry_post")[0].args, { id: unsure.id });
    // Nothing unconfirmed: no question.
    await click(page, plain.id, "retry");
    await core.until(() => core.named("retry_post").length === 2);
    assert.deepEqual(shell.dialogs, [question, question]);
    // A refusal is told as it is.
    core.fail("retry_post", `post is already queued ${MARKUP}`);
    await click(page, plain.id, "retry");
    await core.until(() => shell.dialogs.length === 3);
    assert.equal(shell.dialogs[2], `post is already queued ${MARKUP}`);
    await shell.close();
  });

  test("cancel, delete and clearing the history", async () => {
    const pending = post("pending", [result(X)]);
    const done = post("done", [result(X, "posted")]);
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [pending]) });
    const { page, core } = shell;
    await openPosts(shell);
    await click(page, pending.id, "cancel");
    await core.until(() => core.named("cancel_post").length === 1);
    assert.deepEqual(core.named("cancel_post")[0].args, { id: pending.id });
    await click(page, pending.id, "delete");
    await core.until(() => core.named("delete_post").length === 1);
    assert.deepEqual(core.named("delete_post")[0].args, { id: pending.id });
    core.fail("delete_post", "post is being sent right now");
    await click(page, pending.id, "delete");
    await core.until(() => shell.dialogs.length === 1);

    // Only queued posts: nothing to clear.
    await page.click("#posts-clear");
    await core.until(() => shell.dialogs.length === 2);
    await shell.emit("corkboard://post-update", done);
    await shell.emit("corkboard://post-update", { ...post("cancelled", [result(X)]) });
    shell.replies.push(false);
    await page.click("#posts-clear");
    await core.until(() => shell.dialogs.length === 3);
    await shell.quiet();
    assert.equal(core.named("clear_history").length, 0);
    const release = core.hold("clear_history");
    const loads = core.named("list_posts").length;
    await page.click("#posts-clear");
    await core.until(() => core.named("clear_history").length === 1);
    assert.equal(await page.$eval("#posts-clear", (b) => b.disabled), true);
    release();
    await core.until(() => core.named("list_posts").length === loads + 1);
    await page.waitForFunction(() => !document.getElementById("posts-clear").disabled);
    assert.deepEqual(shell.dialogs, [
      "post is being sent right now",
      "Nothing to clear: only queued posts, which stay until they go out or are cancelled.",
      "Remove 2 sent, failed or cancelled posts and their attachments? Queued posts stay.",
      "Remove 2 sent, failed or cancelled posts and their attachments? Queued posts stay.",
    ]);
    await shell.close();
  });

  test("check targets: one row per account, kept current by the events", async () => {
    let release;
    const shell = await shared.suite.open({ setup: (core) => (release = core.hold("check_targets")) });
    const { page, core } = shell;
    await openPosts(shell);
    assert.equal(await page.$eval("#posts-checks", (c) => c.hidden), true);
    await page.click("#posts-check");
    await core.until(() => core.named("check_targets").length === 1);
    assert.deepEqual(core.named("check_targets")[0].args, { targets: [X, LINKEDIN, THREADS] });
    const results = () =>
      page.$eval("#posts-checks", (list) => ({
        hidden: list.hidden,
        hint: list.querySelector(".checks__hint").textContent,
        rows: [...list.querySelectorAll(".target-row")].map((r) => [r.dataset.state, ...[...r.children].map((c) => c.textContent)]),
        button: document.getElementById("posts-check").disabled,
      }));
    const running = "Opening each column's composer in the background and stopping before Post. About a minute per column at most.";
    assert.deepEqual(await results(), {
      hidden: false,
      hint: running,
      rows: [
        ["posting", "X", "x.com", "checking…", "", "", "waiting…"],
        ["posting", "LinkedIn", "linkedin.com", "checking…", "", "", "waiting…"],
        ["posting", "Threads", "threads.net", "checking…", "", "", "waiting…"],
      ],
      button: true,
    });
    const [ok, failed] = fixture("check_targets");
    await shell.emit("corkboard://target-check", { target: X, state: "checking", message: "" });
    await shell.emit("corkboard://target-check", ok);
    await shell.emit("corkboard://target-check", { ...failed, message: `${failed.message} ${MARKUP}` });
    await shell.emit("corkboard://target-check", { target: { platform: "tiktok", profile: "t", userAgent: "desktop" }, state: "checking", message: "" });
    assert.deepEqual((await results()).rows, [
      ["posted", "X", "x.com", "✓ reachable", "", "", ok.message],
      ["failed", "LinkedIn", "linkedin.com", "✕ problem", "", "", `${failed.message} ${MARKUP}`],
      ["posting", "Threads", "threads.net", "checking…", "", "", "waiting…"],
      ["posting", "TikTok", "", "checking…", "", "", ""],
    ]);
    await shell.emit("corkboard://target-check", { target: THREADS, state: "ok", message: "composer reached" });
    await shell.emit("corkboard://target-check", { target: { platform: "tiktok", profile: "t", userAgent: "desktop" }, state: "failed", message: "gone" });
    release();
    await page.waitForFunction(() => !document.getElementById("posts-check").disabled);
    assert.equal(
      (await results()).hint,
      "Nothing was posted. A problem here means that column would fail a real post: log in again, or the site changed and the recipe needs updating.",
    );
    assert.equal(await page.$("#injected"), null);
    await shell.close();

    const empty = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", fixture("get_corkboard.empty")) });
    await openPosts(empty);
    await empty.page.click("#posts-check");
    await empty.core.until(() => empty.dialogs.length === 1);
    assert.deepEqual(empty.dialogs, ["No columns to check — add a column and log in first."]);
    assert.equal(empty.core.named("check_targets").length, 0);
    await empty.close();
  });

  test("again and edit reopen the post in the compose dialog; an edit replaces it once the new one exists", async () => {
    const media = [{ id: "a1", name: "cat.png", mime: "image/png", kind: "image", size: 2048, file: "a1.png" }];
    const copies = [{ ...media[0], id: "a2", file: "a2.png" }];
    const soon = Date.now() + 2 * DAY;
    const queued = post("pending", [result(X, "pending", { text: "for X" }), result(THREADS)], { text: "hello all", media, scheduledAt: soon });
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("list_posts", [queued]);
        core.answer("copy_media", copies);
      },
    });
    const { page, core } = shell;
    await page.evaluate(() => localStorage.setItem("tessaline.compose.draft", JSON.stringify({ text: "my draft", targets: [], variants: {}, when: "" })));
    const composed = async () => {
      await page.waitForFunction(() => document.getElementById("compose-dialog").open);
      const s = await composeState(page);
      return {
        text: await page.inputValue("#compose-text"),
        checked: s.chips.filter((c) => c.checked).map((c) => c.key),
        variant: await page.inputValue(".target__variant[data-variant-for='x|c1']"),
        tiles: await page.$$eval("#compose-media .attachment", (t) => t.map((x) => x.title)),
        when: await page.inputValue("#compose-when"),
      };
    };

    await openPosts(shell);
    await click(page, queued.id, "edit");
    await closed(page);
    const when = await localTime(page, soon);
    assert.deepEqual(await composed(), { text: "hello all", checked: ["x|c1", "threads|c3"], variant: "for X", tiles: ["cat.png · 2 KB"], when });
    assert.deepEqual(core.named("copy_media")[0].args, { media });
    // Typing in an edit leaves the draft alone; scheduling creates the new post in the old one's
    // place, in the one command.
    await page.fill("#compose-text", "hello everyone");
    await page.click("#compose-schedule");
    await core.until(() => core.named("create_post").length === 1);
    const req = core.named("create_post")[0].args.req;
    assert.deepEqual([req.text, req.media, req.variants, req.replaces], ["hello everyone", copies, { "x|c1": "for X" }, queued.id]);
    await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
    assert.equal(core.named("delete_post").length, 0);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("tessaline.compose.draft")).text), "my draft");

    // Again: no time, nothing replaced; attachments that cannot be copied are told and left out.
    core.fail("copy_media", "no longer available: cat.png");
    const done = { ...queued, id: "sent1", status: "done", results: [result(X, "posted")] };
    await shell.emit("corkboard://post-update", done);
    await openPosts(shell);
    await click(page, done.id, "again");
    const again = await composed();
    assert.deepEqual([again.text, again.checked, again.tiles, again.when], ["hello all", ["x|c1"], [], ""]);
    assert.deepEqual(shell.dialogs, ["The attachments could not be carried over:\nno longer available: cat.png"]);
    await page.click("#compose-now");
    await core.until(() => core.named("create_post").length === 2);
    await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
    assert.equal("replaces" in core.named("create_post")[1].args.req, false);
    assert.equal(core.named("delete_post").length, 0);
    // Pruned attachments are not asked for.
    const copiesAsked = core.named("copy_media").length;
    await shell.emit("corkboard://post-update", { ...done, id: "sent2", mediaPruned: true });
    await openPosts(shell);
    await click(page, "sent2", "again");
    await page.waitForFunction(() => document.getElementById("compose-dialog").open);
    assert.equal(core.named("copy_media").length, copiesAsked);
    await shell.close();
  });

  test("an edit whose original left the queue meanwhile is posted only as a new post, once the user agrees", async () => {
    const soon = Date.now() + 2 * DAY;
    const queued = post("pending", [result(X)], { text: "hello all", scheduledAt: soon });
    const gone = bridgeFixture.exchanges["create_post.original_gone"].error;
    const cases = [
      { refusal: gone, question: "The original post is no longer there." },
      { refusal: "the original post has already gone out", question: "The original post has already gone out." },
      { refusal: "the original post is being sent right now", question: "The original post is being sent right now." },
      { refusal: "the original post was already sent and failed", question: "The original post was already sent and failed." },
      { refusal: "the original post was cancelled", question: "The original post was cancelled." },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open({
        setup(core) {
          core.answer("list_posts", [queued]);
          // As the core answers: the edit is refused, a new post is stored.
          core.on("create_post", (args) => {
            if (args.req.replaces) throw c.refusal;
            return fixture("create_post");
          });
        },
      });
      const { page, core } = shell;
      const edit = async () => {
        await openPosts(shell);
        await click(page, queued.id, "edit");
        await page.waitForFunction(() => document.getElementById("compose-dialog").open);
        await page.fill("#compose-text", "hello everyone");
      };
      await edit();
      // Declined: nothing is posted, and the dialog stays as it was.
      shell.replies.push(false);
      await page.click("#compose-now");
      await core.until(() => shell.dialogs.length === 1);
      await page.waitForFunction(() => !document.getElementById("compose-now").disabled);
      assert.deepEqual(shell.dialogs, [`${c.question}\n\nPost this edit as a new post?`]);
      assert.equal(core.named("create_post").length, 1);
      assert.equal(await page.evaluate(() => document.getElementById("compose-dialog").open), true);
      assert.equal(await page.inputValue("#compose-text"), "hello everyone");

      // Agreed: the same post goes out as a new one, and the original is not touched.
      shell.replies.push(true);
      await page.click("#compose-now");
      await core.until(() => core.named("create_post").length === 3);
      await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
      const [, asked, plain] = core.named("create_post").map((call) => call.args.req);
      assert.equal(asked.replaces, queued.id);
      const { replaces, ...rest } = asked;
      assert.deepEqual(plain, rest);
      assert.equal(plain.text, "hello everyone");
      assert.equal(shell.dialogs.length, 2);
      assert.deepEqual(
        core.calls.filter((call) => ["delete_post", "cancel_post"].includes(call.command)),
        [],
      );
      await shell.close();
    }

    // Any other failure of an edit is told as such, with nothing asked.
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("list_posts", [queued]);
        core.fail("create_post", "No space left on device");
      },
    });
    await openPosts(shell);
    await click(shell.page, queued.id, "edit");
    await shell.page.waitForFunction(() => document.getElementById("compose-dialog").open);
    await shell.page.click("#compose-now");
    await shell.core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, ["Could not queue the post:\nNo space left on device"]);
    assert.equal(shell.core.named("create_post").length, 1);
    await shell.close();
  });

  test("open column closes the dialog and brings the target's column to the corkboard's start", async () => {
    const board = boardOf(8);
    const target = { platform: "x", profile: "k3", userAgent: "desktop" };
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_corkboard", board);
        core.answer("list_posts", [post("done", [result(target, "posted")])]);
      },
    });
    const { page } = shell;
    await openPosts(shell);
    await page.click("#posts-list .target-row [data-action='open']");
    await closed(page);
    await page.waitForFunction(() => {
      const board = document.getElementById("corkboard");
      const section = board.querySelector('[data-id="k3"]');
      return Math.abs(section.getBoundingClientRect().left - board.getBoundingClientRect().left - 8) < 1;
    });
    await shell.close();
  });
});

describe("posts dialog start", () => {
  test("a board with two accounts of one network names the second in the rows", async () => {
    const board = boardWith(["x", "x"]);
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_corkboard", board);
        core.answer("list_posts", [post("pending", [result({ platform: "x", profile: "k1", userAgent: "desktop" })])]);
      },
    });
    await openPosts(shell);
    assert.equal(await shell.page.textContent("#posts-list .target-row__meta"), "x.com · column 2");
    await shell.close();
  });
});

describe("posts dialog opening", () => {
  test("the list is loaded once the events are followed; changes while it comes are kept; opening asks for nothing", async () => {
    const changed = post("pending", [result(X)]);
    const gone = post("done", [result(X, "posted")]);
    const added = post("failed", [result(X, "failed", { message: "timed out" })]);
    let release;
    const shell = await shared.suite.open({ waitForStart: false, setup: (core) => (release = core.hold("list_posts")) });
    const { page, core } = shell;
    await core.until(() => core.named("list_posts").length === 1);
    // While the list is on its way, the core changes one post, removes one and adds one.
    await shell.emit("corkboard://post-update", { ...changed, status: "cancelled" });
    await shell.emit("corkboard://post-update", { deleted: true, id: gone.id });
    await shell.emit("corkboard://post-update", added);
    release([changed, gone]);
    await shell.started();
    await openPosts(shell);
    await shell.quiet();
    assert.deepEqual(
      (await cards(page)).map((c) => [c.id, c.status]),
      [
        [changed.id, "cancelled"],
        [added.id, "failed"],
      ],
    );
    assert.deepEqual(await pill(page), { hidden: false, text: "1 failed", danger: true });
    assert.equal(core.named("list_posts").length, 1, "opening shows the page's copy");
    await shell.close();
  });
});

describe("posts list at scale", () => {
  const STATUSES = ["failed", "pending", "cancelled", "done", "done", "done", "done", "done", "done", "done"];
  // n posts, latest first in list order: every tenth failed, every tenth queued, ...
  const many = (n) =>
    Array.from({ length: n }, (_, i) => {
      const status = STATUSES[i % 10];
      const state = { failed: "failed", pending: "pending", cancelled: "pending", done: "posted" }[status];
      return {
        id: `m${i}`,
        text: `post number ${i}`,
        scheduledAt: Date.UTC(2030, 0, 1) - i * 60000,
        createdAt: 0,
        status,
        results: [result(X, state), result(THREADS, state)],
        media: [],
        mediaPruned: false,
      };
    });
  const drawn = (page) => page.$$eval("#posts-list .post", (cs) => cs.map((c) => c.dataset.id));
  const counts = (page) => page.$$eval("#posts-filters .filter__count", (cs) => cs.map((c) => c.textContent));
  const toBottom = async (shell) => {
    await shell.page.$eval("#posts-list", (l) => (l.scrollTop = l.scrollHeight));
    await shell.frames(4);
  };

  test("ten thousand posts: a bounded number of cards, exact counts, actions on cards drawn late", async () => {
    const posts = many(10000);
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [...posts].reverse()) });
    const { page, core } = shell;
    assert.deepEqual(await pill(page), { hidden: false, text: "1000 failed", danger: true });
    await openPosts(shell);
    await shell.frames(4);
    const first = await drawn(page);
    assert.ok(first.length > 0 && first.length <= 60, `${first.length} cards drawn`);
    assert.deepEqual(first, posts.slice(0, first.length).map((p) => p.id), "latest first, from the top");
    assert.deepEqual(await counts(page), ["10000", "1000", "7000", "1000"]);
    // The scroll bar tells the whole list.
    const height = await page.$eval("#posts-list", (l) => l.scrollHeight);
    assert.ok(height > 10000 * 60, `scroll height ${height}`);

    // The end of the list: drawn once scrolled to, and its buttons act on it.
    await toBottom(shell);
    const last = await drawn(page);
    assert.ok(last.length <= 60, `${last.length} cards drawn`);
    assert.equal(last.at(-1), "m9999");
    const box = await page.$eval('#posts-list .post[data-id="m9999"]', (c) => {
      const r = c.getBoundingClientRect();
      const l = c.parentElement.getBoundingClientRect();
      return r.bottom <= l.bottom + 1 && r.top >= l.top - 1;
    });
    assert.ok(box, "the last card stands in the list's view");
    await click(page, "m9999", "delete");
    await core.until(() => core.named("delete_post").length === 1);
    assert.deepEqual(core.named("delete_post")[0].args, { id: "m9999" });
    await click(page, "m9992", "retry");
    await core.until(() => core.named("retry_post").length === 1);
    assert.deepEqual(core.named("retry_post")[0].args, { id: "m9992" });

    // Events for posts not drawn keep the counts and the pill exact, and show once drawn.
    await shell.emit("corkboard://post-update", { deleted: true, id: "m9999" });
    await shell.emit("corkboard://post-update", { ...posts[5003], status: "failed", results: [result(X, "failed")] });
    assert.deepEqual(await counts(page), ["9999", "1000", "6998", "1001"]);
    assert.deepEqual(await pill(page), { hidden: false, text: "1001 failed", danger: true });
    assert.ok(!(await drawn(page)).includes("m9999"));
    await page.click('#posts-filters [data-filter="failed"]');
    await shell.frames(4);
    assert.equal(await page.$eval("#posts-list", (l) => l.scrollTop), 0, "a new filter starts at the top");
    assert.deepEqual((await cards(page)).slice(0, 2).map((c) => c.id), ["m0", "m10"]);
    // Scrolled to where it sorts among the failed (ids count up down the list).
    await page.$eval("#posts-list", (l) => (l.scrollTop = l.scrollHeight / 2));
    let around = [];
    for (let step = 0; step < 40; step++) {
      await shell.frames(3);
      around = await cards(page);
      const numbers = around.map((c) => Number(c.id.slice(1)));
      if (around.some((c) => c.id === "m5003")) break;
      const down = numbers.at(-1) < 5003 ? 1 : -1;
      await page.$eval("#posts-list", (l, d) => (l.scrollTop += d * l.clientHeight), down);
    }
    const changed = around.find((c) => c.id === "m5003");
    assert.deepEqual(changed && [changed.summary, around.length <= 60], ["1 of 1 failed", true], "the changed post among the failed");
    await shell.close();
  });

  test("after Retry the card stays in view, wherever the list sorts it", async () => {
    const posts = many(300);
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", posts) });
    const { page, core } = shell;
    await openPosts(shell);
    await page.$eval("#posts-list", (l) => (l.scrollTop = l.scrollHeight / 2));
    await shell.frames(4);
    const failed = (await cards(page)).find((c) => c.status === "failed").id;
    const retried = posts.find((p) => p.id === failed);
    core.on("retry_post", async () => {
      // As the core does: the post comes back queued, due now, and sorts among the latest.
      await shell.emit("corkboard://post-update", { ...retried, status: "pending", scheduledAt: Date.UTC(2030, 0, 1) - 90 * 60000 });
      return null;
    });
    await click(page, failed, "retry");
    await core.until(() => core.named("retry_post").length === 1);
    await shell.frames(4);
    const inView = await page.$eval(`#posts-list .post[data-id="${failed}"]`, (c) => {
      const r = c.getBoundingClientRect();
      const l = c.parentElement.getBoundingClientRect();
      return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;
    });
    assert.equal(inView, true);
    assert.equal((await cards(page)).find((c) => c.id === failed).status, "pending");
    await shell.close();
  });
});

describe("posts labels", () => {
  test("state words and their colours follow the post: a cancelled post's targets are not sent", async () => {
    const cases = [
      { status: "pending", state: "pending", word: "queued", colour: "rgb(156, 199, 255)" },
      { status: "cancelled", state: "pending", word: "not sent", colour: "rgb(138, 148, 160)" },
      { status: "cancelled", state: "posted", word: "✓ posted", colour: "rgb(110, 224, 138)" },
      { status: "posting", state: "posting", word: "posting…", colour: "rgb(255, 195, 90)" },
      { status: "failed", state: "failed", word: "✕ failed", colour: "rgb(255, 154, 154)" },
      { status: "failed", state: "failed", uncertain: true, word: "? unconfirmed", colour: "rgb(255, 154, 154)" },
    ];
    const list = cases.map((c) => post(c.status, [result(X, c.state, { uncertain: !!c.uncertain })]));
    const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", list) });
    await openPosts(shell);
    for (const [i, c] of cases.entries()) {
      const shown = await shell.page.$eval(`#posts-list .post[data-id="${list[i].id}"] .target-row__state`, (s) => [s.textContent, getComputedStyle(s).color]);
      assert.deepEqual(shown, [c.word, c.colour], `${c.status} ${c.state}`);
    }
    await shell.close();
  });

  test("the active filter and each network's ✎ own-text state stand out plainly", async () => {
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", boardWith(["x", "threads", "facebook", "linkedin", "instagram", "tiktok"])) });
    const { page } = shell;
    // WCAG contrast of two computed colours.
    const contrast = (a, b) => {
      const lum = (c) => {
        const [r, g, b2] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b2;
      };
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    await page.click("#open-compose");
    await page.waitForFunction(() => document.getElementById("compose-dialog").open);
    for (const key of ["x|k0", "threads|k1", "facebook|k2", "linkedin|k3", "instagram|k4", "tiktok|k5"]) {
      const pen = `#compose-targets [data-variant="${key}"]`;
      // What the pen is drawn on: its own fill, or the chip through a transparent one.
      const look = () =>
        page.$eval(pen, (b) => {
          const bg = getComputedStyle(b).backgroundColor;
          return { bg: bg === "rgba(0, 0, 0, 0)" ? getComputedStyle(b.closest(".target")).backgroundColor : bg, fg: getComputedStyle(b).color };
        });
      const off = await look();
      await page.click(pen);
      await page.hover("#compose-text");
      const on = await look();
      assert.equal(await page.$eval(pen, (b) => b.classList.contains("is-active")), true, key);
      // Active, the pen's symbol or what it stands on changes plainly, and the symbol stays
      // readable (held to the measure of large text).
      assert.ok(contrast(off.fg, on.fg) >= 3 || contrast(off.bg, on.bg) >= 3, `${key}: ${JSON.stringify([off, on])}`);
      assert.ok(contrast(on.fg, on.bg) >= 3, `${key}: ${on.fg} on ${on.bg}`);
      // Hovering keeps it.
      await page.hover(pen);
      assert.equal((await look()).bg, on.bg, key);
    }
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("compose-dialog").open);

    await openPosts(shell);
    const filters = await page.$$eval("#posts-filters .filter", (fs) =>
      fs.map((f) => ({ active: f.classList.contains("is-active"), border: getComputedStyle(f).borderTopColor, bg: getComputedStyle(document.getElementById("scheduled-dialog")).backgroundColor })),
    );
    const [active, ...others] = filters;
    assert.equal(active.active, true);
    assert.ok(contrast(active.border, active.bg) >= 3, `${active.border} on ${active.bg}`);
    for (const f of others) assert.ok(contrast(f.border, f.bg) < 1.5, f.border);
    await shell.close();
  });
});

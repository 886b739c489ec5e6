import assert from "node:assert/strict";
import { mkdtemp, rm, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { attach, boardWith, composeState, file, localTime, openCompose, setChecked, stageLikeTheCore } from "./support/compose.mjs";
import { fixture, fixtureArgs, useShellSuite } from "./support/shell.mjs";

const MARKUP = `<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">`;
// The same, without the slash that no file name can hold.
const NAME_MARKUP = `<b id="injected">bold & <img src=x onerror="window.__pwned=1">`;
const DRAFT_KEY = "tessaline.compose.draft";

const shared = useShellSuite();

const composeOpen = (page) => page.evaluate(() => document.getElementById("compose-dialog").open);
const closedCompose = (page) => page.waitForFunction(() => !document.getElementById("compose-dialog").open);
const draft = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), DRAFT_KEY);
const localMs = (page, text) => page.evaluate((t) => new Date(t).getTime(), text);

describe("compose targets", () => {
  test("one target per account of the columns, in column order", async () => {
    const platforms = fixture("list_platforms").filter((p) => p.id !== "facebook");
    platforms.find((p) => p.id === "threads").crosspost = false;
    const board = boardWith(["x", "x", "x", "linkedin", "threads", "facebook", "x"]);
    board.columns[1].profile = "k0"; // the same account as the first column
    board.columns[6].profile = "k9";
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_corkboard", board);
        core.answer("list_platforms", platforms);
      },
    });
    const { page } = shell;
    await openCompose(shell);
    const chips = (await composeState(page)).chips.map((c) => [c.key, c.name, c.meta, c.accent, c.checked]);
    assert.deepEqual(chips, [
      ["x|k0", "X", "x.com · 280", "#e7e9ea", true],
      ["x|k2", "X", "x.com · column 2 · 280", "#e7e9ea", true],
      ["linkedin|k3", "LinkedIn", "linkedin.com · 3000", "#0a66c2", true],
      ["x|k9", "X", "x.com · column 3 · 280", "#e7e9ea", true],
    ]);
    assert.deepEqual(
      await page.$$eval("#compose-targets .target__variant-toggle", (b) => b.map((x) => x.title)),
      ["X", "X", "LinkedIn", "X"].map((n) => `Write a different text for ${n}`),
    );
    await shell.close();
  });

  test("without columns the box says where targets come from", async () => {
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", fixture("get_corkboard.empty")) });
    await openCompose(shell);
    assert.equal(
      await shell.page.textContent("#compose-targets .targets__empty"),
      "Add a column and log in first — each column is a place you can post to.",
    );
    await shell.page.fill("#compose-text", "hello");
    assert.deepEqual((await composeState(shell.page)).now, { disabled: true, title: "Pick at least one target" });
    await shell.close();
  });
});

describe("compose sending", () => {
  test("the exact create_post request for a post with variants, an attachment and a schedule", async () => {
    const staged = fixture("stage_media");
    const shell = await shared.suite.open({ setup: (core) => core.answer("stage_media", staged) });
    const { page, core } = shell;
    await openCompose(shell);
    await page.fill("#compose-text", "  Launch day  ");
    // X gets its own text; LinkedIn's is left equal to the main text, so it is no variant.
    await page.click('#compose-targets [data-variant="x|c1"]');
    assert.equal(await page.inputValue(".target__variant[data-variant-for='x|c1']"), "  Launch day  ");
    await page.fill(".target__variant[data-variant-for='x|c1']", " Launch day on X ");
    await page.click('#compose-targets [data-variant="linkedin|c2"]');
    await setChecked(page, "threads|c3", false);
    await attach(shell, [file("cat.png", "image/png", 2048)], 1);
    assert.equal(core.named("stage_media")[0].headers["x-qz-type"], "image/png");
    await page.fill("#compose-when", "2030-01-01T00:00");
    assert.deepEqual((await composeState(page)).schedule, { disabled: false, title: "" });
    await page.click("#compose-schedule");
    await core.until(() => core.named("create_post").length === 1);

    const expected = fixtureArgs("create_post");
    expected.req.scheduledAt = await localMs(page, "2030-01-01T00:00");
    expected.req.media = [staged];
    assert.equal(JSON.stringify(core.named("create_post")[0].args), JSON.stringify(expected));
    await closedCompose(page);
    // The attachment belongs to the post now; the draft is gone.
    await shell.quiet();
    assert.equal(core.named("discard_media").length, 0);
    assert.equal(await draft(page), null);
    await shell.close();
  });

  test("what stops a submission, and what it says", async () => {
    let releaseStage;
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_corkboard", boardWith(["x", "tiktok"]));
        stageLikeTheCore(core);
      },
    });
    const { page, core } = shell;
    await openCompose(shell);
    // Blank: the text area takes the focus and nothing is said.
    await page.focus("#compose-when");
    await page.evaluate(() => document.getElementById("compose-form").requestSubmit());
    assert.equal(await page.evaluate(() => document.activeElement.id), "compose-text");
    await page.fill("#compose-text", "hello");
    await setChecked(page, "x|k0", false);
    await page.evaluate(() => document.getElementById("compose-form").requestSubmit());
    await setChecked(page, "x|k0", true);
    await setChecked(page, "tiktok|k1", true);
    await page.evaluate(() => document.getElementById("compose-form").requestSubmit());
    await setChecked(page, "tiktok|k1", false);
    // 30 seconds ago is still now; two minutes ago is the past.
    const at = (offset) => localTime(page, Date.now() + offset, true);
    await page.fill("#compose-when", await at(-120000));
    await page.click("#compose-schedule");
    assert.equal(core.named("create_post").length, 0);
    // Still staging: both kinds of submission wait.
    releaseStage = core.hold("stage_media");
    await page.setInputFiles("#compose-file", [file("a.png", "image/png")]);
    assert.deepEqual((await composeState(page)).now, { disabled: true, title: "Still copying an attachment" });
    await page.evaluate(() => document.getElementById("compose-form").requestSubmit());
    releaseStage();
    await page.waitForFunction(() => !document.getElementById("compose-attach").disabled);
    await page.fill("#compose-when", await at(-30000));
    await page.click("#compose-schedule");
    await core.until(() => core.named("create_post").length === 1);
    assert.equal(core.named("create_post")[0].args.req.scheduledAt, await localMs(page, await page.inputValue("#compose-when")));
    await core.until(() => shell.dialogs.length === 4);
    assert.deepEqual(shell.dialogs, [
      "Pick at least one target.",
      "TikTok: TikTok posts need a video",
      "Pick a time in the future.",
      "Still copying an attachment — one moment.",
    ]);
    await shell.close();
  });

  test("only the listed ways submit: Post now, Ctrl+Enter in the text, Enter in the schedule field", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    const future = "2030-01-01T00:00";
    const past = "2001-02-03T04:05"; // before the field's minimum, which the browser's own checks would refuse
    const focusKey = (selector, key) => async () => {
      await page.focus(selector);
      await page.keyboard.press(key);
    };
    const box = '#compose-targets .target[data-key="x|c1"] input';
    // posts: "now", the time text it is scheduled at, or null for nothing sent.
    const cases = [
      { way: "Post now", when: past, act: () => page.click("#compose-now"), posts: "now" },
      { way: "Ctrl+Enter in the text", when: past, act: focusKey("#compose-text", "Control+Enter"), posts: "now" },
      { way: "Meta+Enter in the text", act: focusKey("#compose-text", "Meta+Enter"), posts: "now" },
      { way: "Ctrl+Enter while Post now is disabled", text: "", act: focusKey("#compose-text", "Control+Enter"), posts: null },
      { way: "Enter in the text", act: focusKey("#compose-text", "Enter"), posts: null, keeps: "text" },
      { way: "Enter on a check box", act: focusKey(box, "Enter"), posts: null },
      { way: "Ctrl+Enter on a check box", act: focusKey(box, "Control+Enter"), posts: null },
      { way: "Enter on a check box with a time set", when: future, act: focusKey(box, "Enter"), posts: null },
      { way: "Enter on a pen", act: focusKey('#compose-targets [data-variant="x|c1"]', "Enter"), posts: null, keeps: "variant" },
      { way: "Ctrl+Enter in a target's own text", variant: true, act: focusKey(".target__variant[data-variant-for='x|c1']", "Control+Enter"), posts: null },
      { way: "Enter on Cancel", act: focusKey("#compose-cancel", "Enter"), posts: null, closes: true },
      { way: "Enter in an empty schedule field", act: focusKey("#compose-when", "Enter"), posts: "now" },
      { way: "Enter in the schedule field with a time", when: future, act: focusKey("#compose-when", "Enter"), posts: future },
      { way: "Enter on Schedule", when: future, act: focusKey("#compose-schedule", "Enter"), posts: future },
      {
        way: "Enter in the schedule field with a past time",
        when: past,
        act: focusKey("#compose-when", "Enter"),
        posts: null,
        says: "Pick a time in the future.",
      },
      {
        way: "Enter in a half-typed schedule field",
        act: async () => {
          await page.focus("#compose-when");
          await page.keyboard.type("03");
          await page.keyboard.press("Enter");
        },
        posts: null,
        says: "Pick a time in the future.",
      },
    ];
    for (const c of cases) {
      const before = core.named("create_post").length;
      const told = shell.dialogs.length;
      await openCompose(shell);
      await page.fill("#compose-text", c.text ?? "hello");
      if (c.variant) await page.click('#compose-targets [data-variant="x|c1"]');
      await page.fill("#compose-when", c.when ?? "");
      await c.act();
      if (c.posts) await core.until(() => core.named("create_post").length === before + 1);
      if (c.says) await core.until(() => shell.dialogs.length === told + 1);
      await shell.quiet();
      const sent = core.named("create_post").slice(before);
      const expected = c.posts === null ? [] : [c.posts === "now" ? null : await localMs(page, c.posts)];
      assert.deepEqual(sent.map((call) => call.args.req.scheduledAt), expected, c.way);
      assert.deepEqual(shell.dialogs.slice(told), c.says ? [c.says] : [], c.way);
      assert.equal(await composeOpen(page), c.posts === null && !c.closes, c.way);
      if (c.keeps === "text") assert.equal(await page.inputValue("#compose-text"), "hello\n", c.way);
      if (c.keeps === "variant") assert.equal(await page.$eval(".target__variant[data-variant-for='x|c1']", (a) => a.hidden), false, c.way);
      if (await composeOpen(page)) {
        await page.click("#compose-cancel");
        await closedCompose(page);
      }
      // The next case starts afresh.
      await page.evaluate((key) => localStorage.removeItem(key), DRAFT_KEY);
    }
    await shell.close();
  });

  test("a refused post keeps the dialog as it was; the buttons wait for the answer", async () => {
    let release;
    const shell = await shared.suite.open({ setup: (core) => (release = core.hold("create_post")) });
    const { page, core } = shell;
    await openCompose(shell);
    await page.fill("#compose-text", "hello");
    await page.click("#compose-now");
    await core.until(() => core.named("create_post").length === 1);
    assert.deepEqual(
      await page.$$eval("#compose-form button", (bs) => bs.filter((b) => !b.disabled).map((b) => b.id || b.className)),
      [],
    );
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Escape");
    assert.equal(await composeOpen(page), true, "Escape waits for the answer");
    release(() => {
      throw `X allows 280 characters; this post has 300 ${MARKUP}`;
    });
    await page.waitForFunction(() => !document.getElementById("compose-now").disabled);
    assert.equal(core.named("create_post").length, 1);
    await core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, [`Could not queue the post:\nX allows 280 characters; this post has 300 ${MARKUP}`]);
    assert.equal(await composeOpen(page), true);
    assert.equal(await page.inputValue("#compose-text"), "hello");
    assert.equal(await page.$("#injected"), null);
    await shell.close();
  });
});

describe("compose draft and attachments", () => {
  test("the draft survives a close, a reopen and a restart; the attachments do not", async () => {
    const shell = await shared.suite.open({ setup: stageLikeTheCore });
    const { page, core } = shell;
    await openCompose(shell);
    await page.fill("#compose-text", "draft text 😀");
    await setChecked(page, "linkedin|c2", false);
    await page.click('#compose-targets [data-variant="threads|c3"]');
    await page.fill(".target__variant[data-variant-for='threads|c3']", "for threads");
    await page.fill("#compose-when", "2031-05-06T07:08");
    await attach(shell, [file("cat.png", "image/png")], 1);
    assert.deepEqual(await draft(page), {
      text: "draft text 😀",
      targets: ["x|c1", "threads|c3"],
      variants: { "threads|c3": "for threads" },
      when: "2031-05-06T07:08",
    });
    await page.click("#compose-cancel");
    await closedCompose(page);
    // Closing gives the staged file back.
    await core.until(() => core.named("discard_media").length === 1);
    assert.deepEqual(core.named("discard_media")[0].args.media.map((m) => m.name), ["cat.png"]);

    const restored = async (page) => {
      const s = await composeState(page);
      return {
        text: await page.inputValue("#compose-text"),
        checked: s.chips.filter((c) => c.checked).map((c) => c.key),
        variant: await page.inputValue(".target__variant[data-variant-for='threads|c3']"),
        variantShown: await page.$eval(".target__variant[data-variant-for='threads|c3']", (a) => !a.hidden),
        when: await page.inputValue("#compose-when"),
        tiles: await page.$$eval("#compose-media .attachment", (t) => t.length),
        caret: await page.$eval("#compose-text", (t) => [document.activeElement === t, t.selectionStart === t.value.length].join()),
      };
    };
    const expected = {
      text: "draft text 😀",
      checked: ["x|c1", "threads|c3"],
      variant: "for threads",
      variantShown: true,
      when: "2031-05-06T07:08",
      tiles: 0,
      caret: "true,true",
    };
    await openCompose(shell);
    assert.deepEqual(await restored(page), expected);
    await page.keyboard.press("Escape");
    await closedCompose(page);
    await shell.close();

    const again = await shared.suite.open({ keepStorage: true });
    await openCompose(again);
    assert.deepEqual(await restored(again.page), expected);
    // Emptied again, the draft goes.
    await again.page.fill("#compose-text", "");
    await again.page.click('#compose-targets [data-variant="threads|c3"]');
    assert.equal(await draft(again.page), null);
    await again.close();
  });

  test("a broken or foreign draft is no draft; unknown targets are dropped", async () => {
    const cases = [
      { stored: "{not json", text: "" },
      { stored: JSON.stringify({ text: 5 }), text: "" },
      { stored: JSON.stringify(["a"]), text: "" },
      { stored: JSON.stringify({ text: "kept", targets: ["x|c1", "x|gone"], when: "2001-01-01T00:00" }), text: "kept", checked: ["x|c1"], when: "" },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open();
      const { page } = shell;
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [DRAFT_KEY, c.stored]);
      await openCompose(shell);
      assert.equal(await page.inputValue("#compose-text"), c.text, c.stored);
      if (c.checked) {
        assert.deepEqual((await composeState(page)).chips.filter((x) => x.checked).map((x) => x.key), c.checked);
        assert.equal(await page.inputValue("#compose-when"), c.when, "a time in the past is dropped");
      }
      await shell.close();
    }
  });

  test("attachments: tiles, problems told together, removal, a late answer after closing", async () => {
    let release;
    const shell = await shared.suite.open({
      setup(core) {
        stageLikeTheCore(core);
        core.answer("get_corkboard", boardWith(["threads"]));
      },
    });
    const { page, core } = shell;
    await openCompose(shell);
    // The chooser offers what the core's answer lists, once that is in.
    await page.waitForFunction(() => document.getElementById("compose-file").accept !== "");
    assert.equal(await page.getAttribute("#compose-file", "accept"), "image/jpeg,image/png,image/webp,image/gif,video/mp4,video/quicktime");
    const failing = core.handlers.get("stage_media");
    core.on("stage_media", (args, call) => {
      if (call.headers["x-qz-name"].includes("broken")) throw `\`broken ${NAME_MARKUP}.mp4\` is empty`;
      return failing(args, call);
    });
    await page.setInputFiles("#compose-file", [
      file(`${NAME_MARKUP}.png`, "image/png", 2048),
      file("notes.txt", "text/plain"),
      file(`broken ${NAME_MARKUP}.mp4`, "video/mp4"),
      file("clip.mp4", "video/mp4", 5000),
    ]);
    await page.waitForFunction(() => !document.getElementById("compose-attach").disabled);
    await core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, [
      `Could not attach:\nnotes.txt: use JPEG, PNG, WebP, GIF, MP4 or MOV\nbroken ${NAME_MARKUP}.mp4: \`broken ${NAME_MARKUP}.mp4\` is empty`,
    ]);
    // Staged one at a time, in order; the unsupported file never left the page.
    assert.deepEqual(
      core.named("stage_media").map((c) => decodeURIComponent(c.headers["x-qz-name"])),
      [`${NAME_MARKUP}.png`, `broken ${NAME_MARKUP}.mp4`, "clip.mp4"],
    );
    const tiles = await page.$$eval("#compose-media .attachment", (ts) =>
      ts.map((t) => [t.title, t.querySelector(".attachment__kind").textContent, t.querySelector(".attachment__name").textContent, t.querySelector("img, video").tagName]),
    );
    assert.deepEqual(tiles, [
      [`${NAME_MARKUP}.png · 2 KB`, "image", `${NAME_MARKUP}.png`, "IMG"],
      ["clip.mp4 · 5 KB", "video", "clip.mp4", "VIDEO"],
    ]);
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.$eval("#compose-media video", (v) => [v.muted, v.preload].join()), "true,metadata");
    assert.equal(await page.textContent("#compose-media-hint"), "2 attachments · 7 KB");

    await page.click("#compose-media .attachment__remove");
    await core.until(() => core.named("discard_media").length === 1);
    assert.deepEqual(core.named("discard_media")[0].args.media.map((m) => m.id), ["m1"]);
    assert.equal(await page.$$eval("#compose-media .attachment", (t) => t.length), 1);

    // A file whose staging ends after the dialog closed is given back at once.
    release = core.hold("stage_media");
    await page.setInputFiles("#compose-file", [file("late.png", "image/png")]);
    assert.equal(await page.$eval("#compose-attachments", (b) => b.classList.contains("is-busy")), true);
    await page.click("#compose-cancel");
    await core.until(() => core.named("discard_media").length === 2);
    assert.deepEqual(core.named("discard_media")[1].args.media.map((m) => m.name), ["clip.mp4"]);
    release();
    await core.until(() => core.named("discard_media").length === 3);
    assert.deepEqual(core.named("discard_media")[2].args.media.map((m) => m.name), ["late.png"]);
    await openCompose(shell);
    assert.equal(await page.$$eval("#compose-media .attachment", (t) => t.length), 0);
    await shell.close();
  });

  test("dropping files: the zone follows the drag, and drops never navigate", async () => {
    const shell = await shared.suite.open({ setup: stageLikeTheCore });
    const { page, core } = shell;
    // Sends drag events carrying files at the element, as the engine does for a drag from outside.
    const drag = (types, selector) =>
      page.evaluate(
        ([kinds, sel]) => {
          const data = new DataTransfer();
          data.items.add(new File([new Uint8Array([1, 2, 3])], "dropped.png", { type: "image/png" }));
          const target = document.querySelector(sel);
          const results = {};
          for (const type of kinds) {
            const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
            target.dispatchEvent(event);
            results[type] = event.defaultPrevented;
          }
          return { prevented: results, zone: !document.getElementById("compose-dropzone").hidden };
        },
        [types, selector],
      );
    // Closed: the drop is swallowed and nothing is staged.
    assert.deepEqual(await drag(["dragenter", "dragover", "drop"], "#corkboard"), {
      prevented: { dragenter: false, dragover: true, drop: true },
      zone: false,
    });
    await openCompose(shell);
    assert.deepEqual((await drag(["dragenter", "dragover"], "#compose-dialog")).zone, true);
    assert.equal(await page.$eval("#compose-attachments", (b) => b.classList.contains("is-dropping")), true);
    assert.deepEqual((await drag(["dragenter"], "#compose-text")).zone, true);
    assert.deepEqual((await drag(["dragleave"], "#compose-text")).zone, true, "still over the dialog");
    assert.deepEqual((await drag(["dragleave", "dragleave"], "#compose-dialog")).zone, false, "never below zero");
    assert.deepEqual((await drag(["dragenter", "drop"], "#compose-dropzone")).zone, false);
    await page.waitForSelector("#compose-media .attachment");
    assert.deepEqual(core.named("stage_media").map((c) => c.headers["x-qz-name"]), ["dropped.png"]);
    await shell.close();
  });
});

describe("compose media limits", () => {
  test("files are refused by the core's limits; files added before they arrive wait for them", async () => {
    let releaseLimits;
    const shell = await shared.suite.open({
      setup(core) {
        stageLikeTheCore(core);
        releaseLimits = core.hold("get_media_limits");
      },
    });
    const { page, core } = shell;
    assert.equal(core.named("get_media_limits").length, 0, "start-up does not ask");
    await openCompose(shell);
    await core.until(() => core.named("get_media_limits").length === 1);
    assert.equal(await page.getAttribute("#compose-file", "accept"), null);
    await page.setInputFiles("#compose-file", [
      file("exact.png", "image/png", 2048),
      file("big.png", "image/png", 2049),
      file("photo.jpg", "image/jpeg"),
      file("clip.mp4", "video/mp4"),
    ]);
    await shell.frames(3);
    assert.equal(core.named("stage_media").length, 0, "nothing is staged before the limits are known");
    assert.equal(await page.$eval("#compose-attach", (b) => b.disabled), true);
    releaseLimits({ sizeCap: 2048, types: ["image/png", "video/mp4"], typeNames: "PNG or MP4" });
    await core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, ["Could not attach:\nbig.png: files can be up to 2 KB\nphoto.jpg: use PNG or MP4"]);
    assert.deepEqual(
      core.named("stage_media").map((c) => decodeURIComponent(c.headers["x-qz-name"])),
      ["exact.png", "clip.mp4"],
    );
    assert.equal(await page.getAttribute("#compose-file", "accept"), "image/png,video/mp4");

    // Asked once: a later opening refuses by the same answer without asking again.
    await page.click("#compose-cancel");
    await closedCompose(page);
    await openCompose(shell);
    await page.setInputFiles("#compose-file", [file("later.jpg", "image/jpeg")]);
    await core.until(() => shell.dialogs.length === 2);
    assert.equal(shell.dialogs[1], "Could not attach:\nlater.jpg: use PNG or MP4");
    assert.equal(core.named("get_media_limits").length, 1);
    assert.deepEqual(shell.errors, []);
    await shell.close();
  });

  test("a file over the core's cap is refused before the page reads it", async () => {
    // A sparse file: a gigabyte to the page, no space on the disk.
    const dir = await mkdtemp(path.join(tmpdir(), "tessaline-web-"));
    try {
      const big = path.join(dir, "big.mp4");
      await writeFile(big, "");
      await truncate(big, 1073741824);
      const shell = await shared.suite.open({ setup: stageLikeTheCore });
      const { page, core } = shell;
      await openCompose(shell);
      await page.setInputFiles("#compose-file", big);
      await core.until(() => shell.dialogs.length === 1);
      assert.deepEqual(shell.dialogs, ["Could not attach:\nbig.mp4: files can be up to 512 MB"]);
      assert.equal(core.named("stage_media").length, 0);
      await shell.close();
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

  test("without the limits the core's own checks refuse the file", async () => {
    const unsupported = "`notes.txt`: unsupported type `text/plain` — use JPEG, PNG, WebP, GIF, MP4 or MOV";
    const shell = await shared.suite.open({
      setup(core) {
        core.fail("get_media_limits", "the core is busy");
        core.fail("stage_media", unsupported);
      },
    });
    const { page, core } = shell;
    await openCompose(shell);
    await page.setInputFiles("#compose-file", [file("notes.txt", "text/plain")]);
    await core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, [`Could not attach:\nnotes.txt: ${unsupported}`]);
    assert.equal(core.named("stage_media").length, 1);
    assert.equal(await page.$$eval("#compose-media .attachment", (t) => t.length), 0);
    await shell.close();
  });
});

describe("compose over other dialogs", () => {
  test("a dialog opened by a shortcut over another keeps the column views hidden until the last one closes", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    const visible = () => core.named("set_columns_visible").map((c) => c.args.visible);
    await openCompose(shell);
    await page.keyboard.press("Control+n");
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("add-dialog").open);
    await shell.quiet();
    assert.deepEqual(visible(), [false, false], "the compose dialog is still open");
    await page.keyboard.press("Escape");
    await closedCompose(page);
    await core.until(() => visible().length === 3);
    assert.deepEqual(visible(), [false, false, true]);

    // The compose dialog over the posts dialog.
    await page.click("#open-scheduled");
    await page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
    await page.keyboard.press("Control+Shift+N");
    await page.waitForFunction(() => document.getElementById("compose-dialog").open);
    await page.keyboard.press("Escape");
    await closedCompose(page);
    await shell.quiet();
    assert.deepEqual(visible().slice(3), [false, false]);
    await page.click("#scheduled-close");
    await core.until(() => visible().length === 6);
    assert.deepEqual(visible().slice(3), [false, false, true]);
    await shell.close();
  });
});

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fixture, fixtureArgs, useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

const openAdd = async (shell) => {
  await shell.page.click("#add-column");
  await shell.page.waitForFunction(() => document.getElementById("add-dialog").open);
};
const closed = (shell) => shell.page.waitForFunction(() => !document.getElementById("add-dialog").open);
const choice = (page) =>
  page.evaluate(() => ({
    checked: [...document.querySelectorAll('#platform-list input[name="platform"]')].filter((r) => r.checked).map((r) => r.value),
    userAgent: document.getElementById("ua-select").value,
  }));

describe("add-column dialog", () => {
  test("tiles follow the catalogue; choosing a network picks its user agent", async () => {
    const shell = await shared.suite.open();
    const { page } = shell;
    await openAdd(shell);
    const tiles = await page.$$eval("#platform-list .platform", (ts) =>
      ts.map((t) => [t.querySelector("input").value, t.querySelector(".platform__name").textContent, t.querySelector(".platform__host").textContent, t.style.getPropertyValue("--accent")]),
    );
    assert.deepEqual(
      tiles,
      fixture("list_platforms").map((p) => [p.id, p.name, p.hosts[0], p.accent]),
    );
    assert.deepEqual(await choice(page), { checked: ["x"], userAgent: "desktop" });
    assert.equal(await page.evaluate(() => document.activeElement.id), "add-submit");
    await page.click('#platform-list .platform:has(input[value="facebook"])');
    assert.deepEqual(await choice(page), { checked: ["facebook"], userAgent: "mobile" });
    await shell.close();
  });

  test("sends the chosen network and user agent, adds the column and closes", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    await openAdd(shell);
    await page.click('#platform-list .platform:has(input[value="linkedin"])');
    await page.click("#add-submit");
    await core.until(() => core.named("add_column").length === 1);
    assert.deepEqual(core.named("add_column")[0].args, fixtureArgs("add_column"));
    await closed(shell);
    const added = fixture("add_column");
    await page.waitForSelector(`#corkboard [data-id="${added.id}"]`);
    assert.deepEqual(await page.$$eval("#corkboard > .column", (s) => s.map((x) => x.dataset.id)), ["c1", "c2", "c3", added.id]);
    await page.waitForSelector(`.tab[data-id="${added.id}"]`);
    // The new column is reported once the views are shown again.
    await core.until(() => core.named("set_column_bounds").some((c) => c.args.bounds.some((b) => b.id === added.id && b.visible)));
    const visible = core.named("set_columns_visible").map((c) => c.args.visible);
    assert.deepEqual(visible, [false, true]);

    // Reopening starts from the last network with its own default, not the last manual choice.
    await openAdd(shell);
    assert.deepEqual(await choice(page), { checked: ["linkedin"], userAgent: "mobile" });
    await page.selectOption("#ua-select", "desktop");
    await page.click("#add-cancel");
    await closed(shell);
    await openAdd(shell);
    assert.deepEqual(await choice(page), { checked: ["linkedin"], userAgent: "mobile" });
    // Enter submits too, with the select's current value.
    await page.selectOption("#ua-select", "desktop");
    await page.focus("#ua-select");
    await page.keyboard.press("Enter");
    await core.until(() => core.named("add_column").length === 2);
    assert.deepEqual(core.named("add_column")[1].args, { req: { platform: "linkedin", userAgent: "desktop" } });
    await shell.close();
  });

  test("a failure is shown after its lead-in and the dialog stays; the button waits for the answer", async () => {
    let release;
    const shell = await shared.suite.open({
      setup(core) {
        release = core.hold("add_column");
      },
    });
    const { page, core } = shell;
    await openAdd(shell);
    await page.click("#add-submit");
    await core.until(() => core.named("add_column").length === 1);
    assert.equal(await page.$eval("#add-submit", (b) => b.disabled), true);
    await page.keyboard.press("Enter");
    await shell.frames(2);
    assert.equal(core.named("add_column").length, 1, "no second request while one is pending");
    release(() => {
      throw "main window not found <b>!</b>";
    });
    await page.waitForFunction(() => !document.getElementById("add-submit").disabled);
    await core.until(() => shell.dialogs.length === 1);
    assert.deepEqual(shell.dialogs, ["Could not add column:\nmain window not found <b>!</b>"]);
    assert.equal(await page.$eval("#add-dialog", (d) => d.open), true);
    assert.equal((await page.$$("#corkboard > .column")).length, 3);
    await shell.close();
  });
});

describe("messages", () => {
  const message = (page) =>
    page.evaluate(() => {
      const dialog = document.getElementById("message-dialog");
      return {
        open: dialog.open,
        text: document.getElementById("message-text").textContent,
        cancel: !document.getElementById("message-cancel").hidden,
        focus: document.activeElement.id,
      };
    });
  const opened = (page) => page.waitForFunction(() => document.getElementById("message-dialog").open);
  const shut = (page) => page.waitForFunction(() => !document.getElementById("message-dialog").open);
  const openPosts = async (page) => {
    await page.click("#open-scheduled");
    await page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
    // The stored list follows the page's copy.
    await page.waitForFunction(() => document.querySelector("#posts-list .post"));
  };
  const finished = (status) => ({
    id: `p-${status}`,
    text: "hello",
    scheduledAt: Date.now(),
    createdAt: Date.now(),
    status,
    results: [{ target: { platform: "x", profile: "c1", userAgent: "desktop" }, state: "posted", message: "", finishedAt: null, uncertain: false }],
    media: [{ id: "a1", name: "cat.png", mime: "image/png", kind: "image", size: 2048, file: "a1.png" }],
    mediaPruned: false,
  });

  test("a confirmation: Enter agrees, Escape and Cancel decline, and the focus comes back", async () => {
    const question = "Remove 1 sent, failed or cancelled post and their attachments? Queued posts stay.";
    const cases = [
      { way: "Enter", answer: async (page) => page.keyboard.press("Enter"), agreed: true },
      { way: "Escape", answer: async (page) => page.keyboard.press("Escape"), agreed: false },
      { way: "Enter on Cancel", answer: async (page) => page.keyboard.press("Shift+Tab").then(() => page.keyboard.press("Enter")), agreed: false },
      { way: "a click on OK", answer: async (page) => page.click("#message-ok"), agreed: true },
      { way: "a click on Cancel", answer: async (page) => page.click("#message-cancel"), agreed: false },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open({ setup: (core) => core.answer("list_posts", [finished("done")]) });
      const { page, core } = shell;
      shell.answerMessages = false;
      await openPosts(page);
      await page.focus("#posts-clear");
      await page.keyboard.press("Enter");
      await opened(page);
      assert.deepEqual(await message(page), { open: true, text: question, cancel: true, focus: "message-ok" }, c.way);
      await c.answer(page);
      await shut(page);
      await shell.quiet();
      assert.equal(core.named("clear_history").length, c.agreed ? 1 : 0, c.way);
      // Agreed, the button is disabled while the history is cleared, and so loses the focus.
      if (!c.agreed) assert.equal(await page.evaluate(() => document.activeElement.id), "posts-clear", c.way);
      assert.equal(await page.$eval("#scheduled-dialog", (d) => d.open), true, c.way);
      assert.deepEqual(shell.dialogs, [question], c.way);
      await shell.close();
    }
  });

  test("an alert: its text as it is, one button, Enter or Escape closes it", async () => {
    for (const key of ["Enter", "Escape"]) {
      const shell = await shared.suite.open({ setup: (core) => core.fail("add_column", "main window not found\n<b>!</b>") });
      const { page } = shell;
      shell.answerMessages = false;
      await openAdd(shell);
      await page.click("#add-submit");
      await opened(page);
      assert.deepEqual(await message(page), { open: true, text: "Could not add column:\nmain window not found\n<b>!</b>", cancel: false, focus: "message-ok" });
      // Its line breaks stand as they are.
      assert.equal(await page.$eval("#message-text", (p) => getComputedStyle(p).whiteSpace), "pre-wrap");
      await page.keyboard.press(key);
      await shut(page);
      assert.equal(await page.$eval("#add-dialog", (d) => d.open), true, key);
      assert.equal(await page.evaluate(() => document.activeElement.id), "add-submit", key);
      await shell.close();
    }
  });

  test("the column views are hidden while a message stands, and come back once no dialog is left", async () => {
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("list_posts", [finished("done")]);
        core.fail("copy_media", "no longer available: cat.png");
      },
    });
    const { page, core } = shell;
    shell.answerMessages = false;
    const visible = () => core.named("set_columns_visible").map((c) => c.args.visible);
    // Over the posts dialog: the views stay hidden after the message, until the dialog closes.
    await openPosts(page);
    await page.click("#posts-clear");
    await opened(page);
    assert.deepEqual(visible(), [false, false]);
    await page.keyboard.press("Escape");
    await shut(page);
    await shell.quiet();
    assert.deepEqual(visible(), [false, false]);
    // On its own, between the posts dialog and the compose dialog of "again".
    await page.click('#posts-list .post [data-action="again"]');
    await opened(page);
    await shell.quiet();
    assert.deepEqual(visible(), [false, false, true, false]);
    assert.equal(await page.$eval("#compose-dialog", (d) => d.open), false, "the compose dialog waits for the message");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("compose-dialog").open);
    await page.keyboard.press("Escape");
    await core.until(() => visible().at(-1) === true && visible().length >= 7);
    await shell.quiet();
    assert.deepEqual(visible(), [false, false, true, false, true, false, true]);
    // A hide that fails shows nothing that could stand under a column, and agrees to nothing.
    await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
    core.fail("set_columns_visible", "main thread unavailable");
    await openPosts(page);
    await page.click("#posts-clear");
    await core.until(() => core.named("set_columns_visible").length === 9);
    await shell.quiet();
    assert.equal(await page.$eval("#message-dialog", (d) => d.open), false);
    assert.equal(core.named("clear_history").length, 0);
    assert.equal(shell.dialogs.length, 2);
    await shell.close();
  });
});

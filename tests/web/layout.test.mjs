import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { boardOf, lastReported, measuredBoxes as measured, useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

const openWith = (n, extra) =>
  shared.suite.open({
    setup(core) {
      core.answer("get_corkboard", boardOf(n));
      extra?.(core);
    },
  });

describe("layout sync", () => {
  test("reports the measured boxes, off-screen columns as not visible, with the inner height", async () => {
    const shell = await openWith(6);
    const { page, core } = shell;
    const boxes = await measured(page);
    const reported = lastReported(core);
    assert.deepEqual(boxes.map((b) => reported.get(b.id)), boxes);
    assert.deepEqual(
      boxes.map((b) => b.visible),
      [true, true, true, true, false, false],
    );
    const last = core.named("set_column_bounds").at(-1);
    assert.deepEqual(Object.keys(last.args.bounds[0]), ["id", "x", "y", "width", "height", "visible"]);
    assert.deepEqual(last.args.viewport, { height: 900 });
    await shell.close();
  });

  test("sends only what changed, everything when the height changes, nothing when nothing did", async () => {
    const shell = await openWith(6);
    const { page, core } = shell;
    const count = () => core.named("set_column_bounds").length;
    let before = count();
    await page.evaluate(() => window.dispatchEvent(new Event("resize")));
    await shell.quiet();
    assert.equal(count(), before, "an unchanged layout sends nothing");

    // A scroll moves every column; each is sent with its new box.
    await page.$eval("#corkboard", (c) => {
      c.scrollLeft = 428;
    });
    await core.until(() => count() > before);
    await shell.quiet();
    const boxes = await measured(page);
    assert.deepEqual(boxes.map((b) => lastReported(core).get(b.id)), boxes);
    assert.equal(boxes[0].visible, false);

    // Scrolling to where the board already is changes no box.
    before = count();
    await page.$eval("#corkboard", (c) => {
      c.scrollLeft = 428;
    });
    await shell.quiet();
    assert.equal(count(), before);

    await page.setViewportSize({ width: 1440, height: 800 });
    await core.until(() => core.named("set_column_bounds").some((c) => c.args.viewport.height === 800));
    const call = core.named("set_column_bounds").find((c) => c.args.viewport.height === 800);
    assert.equal(call.args.bounds.length, 6, "every column after a height change");
    await shell.close();
  });

  test("one call in flight; what was asked meanwhile follows with the state at that moment", async () => {
    let release;
    const shell = await openWith(3, (core) => {
      release = core.hold("set_column_bounds");
    });
    const { page, core } = shell;
    assert.equal(core.named("set_column_bounds").length, 1);
    await page.evaluate(() => document.documentElement.style.setProperty("--column-width", "500px"));
    await shell.frames(4);
    await page.evaluate(() => document.documentElement.style.setProperty("--column-width", "520px"));
    await shell.frames(4);
    assert.equal(core.named("set_column_bounds").length, 1, "nothing overlaps the outstanding call");
    core.answer("set_column_bounds", null);
    release();
    await core.until(() => core.named("set_column_bounds").length === 2);
    await shell.frames(4);
    assert.equal(core.named("set_column_bounds").length, 2);
    const widths = core.named("set_column_bounds")[1].args.bounds.map((b) => b.width);
    assert.deepEqual(widths, [518, 518, 518]);
    await shell.close();
  });

  test("a placement that keeps failing is retried on later frames, then everything is sent", async () => {
    const shell = await shared.suite.open({
      waitForStart: false,
      setup(core) {
        core.answer("get_corkboard", boardOf(3));
        core.fail("set_column_bounds", "cannot move col-k1");
      },
    });
    const { page, core } = shell;
    await core.until(() => core.named("set_column_bounds").length > 0);
    const started = core.named("set_column_bounds").length;
    await page.waitForTimeout(500);
    const failing = core.named("set_column_bounds").length - started;
    // Once a frame at most (about 30 in 500 ms), not a spin.
    assert.ok(failing >= 2 && failing <= 45, `retries in 500 ms: ${failing}`);
    assert.ok(shell.errors.length === 0);
    core.answer("set_column_bounds", null);
    await core.until(() => core.named("set_column_bounds").some((c) => !c.error));
    const ok = core.named("set_column_bounds").find((c) => !c.error);
    assert.equal(ok.args.bounds.length, 3);
    await shell.frames(4);
    assert.equal(core.named("set_column_bounds").filter((c) => !c.error).length, 1);
    await shell.close();
  });

  test("a page load that starts makes every column report again", async () => {
    const shell = await openWith(3);
    const { core } = shell;
    const before = core.named("set_column_bounds").length;
    await shell.emit("corkboard://page-load", { id: "k1", url: "https://x.com/home", state: "finished" });
    await shell.quiet();
    assert.equal(core.named("set_column_bounds").length, before);
    await shell.emit("corkboard://page-load", { id: "k1", url: "https://x.com/home", state: "started" });
    await core.until(() => core.named("set_column_bounds").length === before + 1);
    assert.equal(core.named("set_column_bounds").at(-1).args.bounds.length, 3);
    await shell.close();
  });
});

describe("columns hidden while a dialog is open", () => {
  test("the add dialog hides them before it opens and shows them after it closes", async () => {
    let releaseHide;
    const shell = await openWith(2, (core) => {
      releaseHide = core.hold("set_columns_visible");
    });
    const { page, core } = shell;
    await page.click("#add-column");
    await core.until(() => core.named("set_columns_visible").length === 1);
    assert.deepEqual(core.named("set_columns_visible")[0].args, { visible: false });
    await shell.frames(2);
    assert.equal(await page.$eval("#add-dialog", (d) => d.open), false, "not open before the hide answered");
    core.answer("set_columns_visible", null);
    releaseHide();
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    const reports = core.named("set_column_bounds").length;
    await page.keyboard.press("Escape");
    await core.until(() => core.named("set_columns_visible").length === 2);
    assert.deepEqual(core.named("set_columns_visible")[1].args, { visible: true });
    // The core placed nothing while the views were hidden, so every box goes out again.
    await core.until(() => core.named("set_column_bounds").length > reports);
    assert.equal(core.named("set_column_bounds").at(-1).args.bounds.length, 2);
    await shell.close();
  });

  test("every dialog's hide and show take their turn in one queue", async () => {
    let releaseHide;
    const shell = await openWith(2, (core) => {
      releaseHide = core.hold("set_columns_visible");
    });
    const { page, core } = shell;
    // The compose dialog's hide is on its way when the add-column dialog asks for its own.
    await page.click("#open-compose");
    await core.until(() => core.named("set_columns_visible").length === 1);
    await page.click("#add-column");
    await shell.frames(4);
    assert.equal(core.named("set_columns_visible").length, 1, "a second visibility change went out beside the first");
    core.answer("set_columns_visible", null);
    releaseHide();
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    await core.until(() => core.named("set_columns_visible").length === 2);
    const calls = core.named("set_columns_visible");
    assert.deepEqual(
      calls.map((c) => c.args.visible),
      [false, false],
    );
    // The columns come back once, when the last dialog has gone.
    await page.keyboard.press("Escape");
    await shell.frames(4);
    assert.equal(core.named("set_columns_visible").length, 2);
    await page.keyboard.press("Escape");
    await core.until(() => core.named("set_columns_visible").length === 3);
    assert.equal(core.named("set_columns_visible")[2].args.visible, true);
    await shell.close();
  });

  test("a failed hide opens no dialog and shows the columns again", async () => {
    const shell = await openWith(2, (core) => {
      core.on("set_columns_visible", (args) => {
        if (!args.visible) throw "col-k1: cannot hide";
        return null;
      });
    });
    const { page, core } = shell;
    await page.click("#add-column");
    await core.until(() => core.named("set_columns_visible").length === 2);
    assert.deepEqual(
      core.named("set_columns_visible").map((c) => c.args.visible),
      [false, true],
    );
    assert.equal(await page.$eval("#add-dialog", (d) => d.open), false);
    // The remove dialog behaves the same, and the column stays.
    await page.click('#corkboard [data-id="k1"] [data-action="remove"]');
    await core.until(() => core.named("set_columns_visible").length === 4);
    assert.equal(await page.$eval("#remove-dialog", (d) => d.open), false);
    assert.equal(core.named("remove_column").length, 0);
    await shell.close();
  });
});

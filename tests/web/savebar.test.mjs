import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { useShellSuite } from "./support/shell.mjs";

const MARKUP = `<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">`;
const shared = useShellSuite();

const banner = (page) =>
  page.evaluate(() => {
    const bar = document.getElementById("savebar");
    return bar.hidden ? null : document.getElementById("savebar-text").textContent;
  });

describe("save banner", () => {
  test("a failed save is shown whatever made it, from the very start, as plain text", async () => {
    let releaseBoard;
    const shell = await shared.suite.open({
      waitForStart: false,
      setup(core) {
        releaseBoard = core.hold("get_corkboard");
      },
    });
    const { page, core } = shell;
    await core.until((calls) => calls.some((c) => c.command === "get_corkboard"));
    assert.equal(await banner(page), null);
    // Before the board has even answered, as a save at start-up would be.
    await shell.emit("corkboard://save-failed", {
      file: "corkboard.json",
      message: "failed to write corkboard.json.tmp: Read-only file system (os error 30)",
    });
    assert.equal(await banner(page), "Could not save corkboard.json: failed to write corkboard.json.tmp: Read-only file system (os error 30)");
    releaseBoard();
    await shell.started();
    // The newest failure replaces the one shown; its text is never markup.
    await shell.emit("corkboard://save-failed", { file: "posts.json", message: MARKUP });
    assert.equal(await banner(page), `Could not save posts.json: ${MARKUP}`);
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.click("#savebar-close");
    assert.equal(await banner(page), null);
    // A later failure brings it back.
    await shell.emit("corkboard://save-failed", { file: "update.json", message: "No space left on device (os error 28)" });
    assert.equal(await banner(page), "Could not save update.json: No space left on device (os error 28)");
    assert.deepEqual(shell.errors, []);
    await shell.close();
  });

  test("the banner is no dialog: the columns stay and their boxes shrink under it", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    const top = () => core.named("set_column_bounds").flatMap((c) => c.args.bounds).filter((b) => b.id === "c1").at(-1);
    const before = top();
    await shell.emit("corkboard://save-failed", { file: "posts.json", message: "No space left on device (os error 28)" });
    const height = await page.$eval("#savebar", (b) => b.getBoundingClientRect().height);
    assert.ok(height > 0);
    await core.until(() => top().y === before.y + Math.round(height));
    assert.equal(top().visible, true);
    assert.equal(core.named("set_columns_visible").length, 0);
    await shell.close();
  });
});

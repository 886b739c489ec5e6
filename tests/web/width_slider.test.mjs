import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { useShellSuite } from "./support/shell.mjs";

// The page's clock is the test's: the keys' rest before a commit passes only when told to.
const shared = useShellSuite({ clock: true });

const RELOADS = ["c1", "c2", "c3"].map((id) => ({ id, action: { type: "reload" } }));

describe("width slider", () => {
  test("keys: the width follows each press, and it is saved and the columns reloaded once after the keys rest", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    const shown = () =>
      page.evaluate(() => [
        Number(document.getElementById("column-width-value").textContent),
        document.querySelector('#corkboard [data-id="c1"]').getBoundingClientRect().width,
      ]);
    const saved = () => core.named("set_column_width").map((c) => c.args.width);
    const reloads = () => core.named("column_action").map((c) => c.args);
    // Whatever the page sends, it has sent once a round trip to it has come back.
    const settled = async () => {
      await page.evaluate(() => 0);
      await core.until((calls) => calls.every((c) => c.settled));
    };
    await page.focus("#column-width");
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    try {
      for (let i = 1; i <= 22; i++) {
        await page.keyboard.press("ArrowRight");
        assert.deepEqual(await shown(), [420 + 10 * i, 420 + 10 * i], `press ${i}`);
      }
      // A press before the rest is over starts it again.
      await page.clock.runFor(500);
      await page.keyboard.press("ArrowLeft");
      await page.clock.runFor(500);
      await settled();
      assert.deepEqual([saved(), reloads()], [[], []], "nothing saved or reloaded while the keys go on");
      assert.deepEqual(await shown(), [630, 630]);
      await page.clock.runFor(1000);
      await core.until(() => reloads().length === 3);
      await page.clock.runFor(5000);
      await settled();
      assert.deepEqual(saved(), [630]);
      assert.deepEqual(reloads(), RELOADS);

      // Keys that end at the committed width: saved again, nothing reloaded, as after a release there.
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowRight");
      await page.clock.runFor(2000);
      await core.until(() => saved().length === 2);
      await settled();
      assert.deepEqual(saved(), [630, 630]);
      assert.equal(reloads().length, 3);

      // A release of the mouse after keys commits at once, and the keys' commit is dropped.
      await page.keyboard.press("ArrowLeft");
      const box = await page.$eval("#column-width", (s) => {
        const r = s.getBoundingClientRect();
        return { left: r.left, width: r.width, y: r.top + r.height / 2 };
      });
      await page.mouse.move(box.left + box.width * 0.2, box.y);
      await page.mouse.down();
      await page.mouse.move(box.left + box.width * 0.1, box.y, { steps: 3 });
      await page.mouse.up();
      await core.until(() => reloads().length === 6);
      const released = await page.$eval("#column-width", (s) => Number(s.value));
      assert.ok(released < 400, `released at ${released}`);
      assert.deepEqual(await shown(), [released, released]);
      await page.clock.runFor(5000);
      await settled();
      assert.deepEqual(saved(), [630, 630, released]);
      assert.deepEqual(reloads(), [...RELOADS, ...RELOADS]);
    } finally {
      await page.clock.resume();
    }
    await shell.close();
  });
});

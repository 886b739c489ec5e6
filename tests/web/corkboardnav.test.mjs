import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { scrollForThumb, thumbGeometry } from "../../frontend/src/corkboardnav.js";
import { boardOf, fixture, useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

const open = (n) => shared.suite.open({ setup: (core) => core.answer("get_corkboard", boardOf(n)) });

const scrollState = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("corkboard");
    const track = document.querySelector('[data-role="track"]').getBoundingClientRect();
    const thumb = document.querySelector('[data-role="thumb"]').getBoundingClientRect();
    const bar = document.querySelector('[data-role="bar"]');
    return {
      left: c.scrollLeft,
      range: c.scrollWidth - c.clientWidth,
      track: { left: track.left, width: track.width, right: track.right },
      thumb: { left: thumb.left, width: thumb.width, right: thumb.right },
      overflowing: bar.classList.contains("is-overflowing"),
      value: bar.getAttribute("aria-valuenow"),
    };
  });

// Waits until a smooth scroll has come to rest.
async function settled(shell) {
  let last = -1;
  for (;;) {
    await shell.frames(4);
    const now = await shell.page.$eval("#corkboard", (c) => c.scrollLeft);
    if (now === last) return now;
    last = now;
  }
}

describe("thumb arithmetic", () => {
  test("width follows the visible share, at least 40 px, at most the track", () => {
    const cases = [
      { name: "all fit", in: { scrollWidth: 1440, clientWidth: 1440, scrollLeft: 0, trackWidth: 1424 }, out: { range: 0, width: 1424, offset: 0, percent: 0 } },
      { name: "ten columns, start", in: { scrollWidth: 4288, clientWidth: 1440, scrollLeft: 0, trackWidth: 1424 }, out: { range: 2848, width: (1424 * 1440) / 4288, offset: 0, percent: 0 } },
      { name: "ten columns, end", in: { scrollWidth: 4288, clientWidth: 1440, scrollLeft: 2848, trackWidth: 1424 }, out: { range: 2848, width: (1424 * 1440) / 4288, offset: 1424 - (1424 * 1440) / 4288, percent: 100 } },
      { name: "ten columns, a third", in: { scrollWidth: 4288, clientWidth: 1440, scrollLeft: 949, trackWidth: 1424 }, out: { range: 2848, width: (1424 * 1440) / 4288, offset: (949 / 2848) * (1424 - (1424 * 1440) / 4288), percent: 33 } },
      { name: "a very wide board", in: { scrollWidth: 200000, clientWidth: 1440, scrollLeft: 0, trackWidth: 1424 }, out: { range: 198560, width: 40, offset: 0, percent: 0 } },
      { name: "a track narrower than the minimum", in: { scrollWidth: 4288, clientWidth: 1440, scrollLeft: 10, trackWidth: 30 }, out: { range: 2848, width: 30, offset: 0, percent: 0 } },
    ];
    for (const c of cases) assert.deepEqual(thumbGeometry(c.in), c.out, c.name);
  });

  test("a thumb offset maps back onto the scroll range, clamped", () => {
    const cases = [
      [[0, 900, 2848], 0],
      [[450, 900, 2848], 1424],
      [[900, 900, 2848], 2848],
      [[-20, 900, 2848], 0],
      [[2000, 900, 2848], 2848],
      [[100, 0, 2848], 0],
      [[100, -5, 2848], 0],
    ];
    for (const [args, expected] of cases) assert.equal(scrollForThumb(...args), expected, JSON.stringify(args));
  });
});

describe("corkboard navigation", () => {
  test("with every column in view the thumb is faded and every tab is marked visible", async () => {
    const shell = await open(3);
    const s = await scrollState(shell.page);
    assert.equal(s.overflowing, false);
    assert.equal(s.thumb.width, s.track.width);
    assert.deepEqual(await shell.page.$$eval(".tab", (t) => t.map((x) => x.classList.contains("is-visible"))), [true, true, true]);
    const pointer = await shell.page.$eval('[data-role="thumb"]', (t) => getComputedStyle(t).pointerEvents);
    assert.equal(pointer, "none");
    await shell.close();
  });

  test("ten columns: the thumb shows the visible share and reaches the end exactly", async () => {
    const shell = await open(10);
    const { page } = shell;
    let s = await scrollState(page);
    assert.equal(s.overflowing, true);
    assert.ok(Math.abs(s.thumb.width - (s.track.width * 1440) / (s.range + 1440)) < 0.01);
    assert.equal(s.thumb.left, s.track.left);
    assert.deepEqual(
      await page.$$eval(".tab", (t) => t.map((x) => x.classList.contains("is-visible"))),
      [true, true, true, false, false, false, false, false, false, false],
    );
    await page.$eval("#corkboard", (c) => {
      c.scrollLeft = c.scrollWidth;
    });
    await shell.frames(3);
    s = await scrollState(page);
    assert.ok(Math.abs(s.thumb.right - s.track.right) < 0.01, `${s.thumb.right} vs ${s.track.right}`);
    assert.equal(s.value, "100");
    await shell.close();
  });

  test("dragging the thumb, pressing the track and the keys scroll the board", async () => {
    const shell = await open(10);
    const { page } = shell;
    let s = await scrollState(page);
    const y = (await page.$eval('[data-role="track"]', (t) => t.getBoundingClientRect().top)) + 4;
    // Thumb drag: 100 px of thumb travel.
    await page.mouse.move(s.thumb.left + 10, y);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.body.classList.contains("is-scrubbing")), true);
    await page.mouse.move(s.thumb.left + 110, y, { steps: 5 });
    const free = s.track.width - s.thumb.width;
    assert.ok(Math.abs((await page.$eval("#corkboard", (c) => c.scrollLeft)) - (100 / free) * s.range) <= 1);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains("is-scrubbing")), false);

    // Track press: the thumb comes to centre on the pointer.
    s = await scrollState(page);
    const x = s.track.left + s.track.width * 0.75;
    await page.mouse.click(x, y);
    await settled(shell);
    s = await scrollState(page);
    assert.ok(Math.abs(s.thumb.left + s.thumb.width / 2 - x) <= 1, `thumb centre ${s.thumb.left + s.thumb.width / 2}, pointer ${x}`);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.role), "bar");

    await page.keyboard.press("Home");
    assert.equal(await settled(shell), 0);
    await page.keyboard.press("ArrowRight");
    assert.equal(await settled(shell), 428);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await settled(shell), 0);
    await page.keyboard.press("End");
    assert.equal(await settled(shell), s.range);
    await shell.close();
  });

  test("a wheel over the strip scrolls sideways, whatever its direction", async () => {
    const shell = await open(10);
    const { page } = shell;
    const tab = await page.$eval(".tab", (t) => t.getBoundingClientRect());
    await page.mouse.move(tab.left + 20, tab.top + 5);
    await page.mouse.wheel(0, 150);
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 150);
    await page.mouse.wheel(60, 10);
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 210);
    await shell.close();
  });

  test("a tab click brings its column to the start; tabs follow added and removed columns", async () => {
    const shell = await open(10);
    const { page, core } = shell;
    await page.click('.tab[data-id="k5"]');
    assert.equal(await settled(shell), 5 * 428);
    assert.equal(await page.$eval('.tab[data-id="k5"]', (t) => t.title), "X · Column 5\nClick to show, drag to move");

    await page.click('#corkboard [data-id="k5"] [data-action="remove"]');
    await page.waitForFunction(() => document.getElementById("remove-dialog").open);
    await page.click("#remove-confirm");
    await page.waitForFunction(() => !document.querySelector('.tab[data-id="k5"]'));
    await page.click("#add-column");
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    await page.click("#add-submit");
    const added = fixture("add_column").id;
    await page.waitForFunction((id) => document.querySelector(".tab:last-child")?.dataset.id === id, added);
    assert.equal(await page.$$eval(".tab", (t) => t.length), 10);
    assert.equal(core.named("remove_column").length, 1);
    await shell.close();
  });

  test("dragging a tab reorders the columns; dropping in place or Escape sends nothing", async () => {
    const shell = await open(6);
    const { page, core } = shell;
    const tabOrder = () => page.$$eval(".tab", (t) => t.map((x) => x.dataset.id));
    const box = async (id) => page.$eval(`.tab[data-id="${id}"]`, (t) => t.getBoundingClientRect().toJSON());
    const k0 = await box("k0");
    const k2 = await box("k2");
    const y = k0.top + k0.height / 2;

    // Back to where it started.
    await page.mouse.move(k0.left + 10, y);
    await page.mouse.down();
    await page.mouse.move(k2.left + 30, y, { steps: 8 });
    await page.mouse.move(k0.left + 12, y, { steps: 8 });
    await page.mouse.up();
    await shell.frames(2);
    assert.deepEqual(core.named("reorder_columns").map((c) => c.args), []);

    // Escape during the drag restores the order.
    await page.mouse.move(k0.left + 10, y);
    await page.mouse.down();
    await page.mouse.move(k2.left + k2.width - 5, y, { steps: 8 });
    assert.deepEqual(await tabOrder(), ["k1", "k2", "k0", "k3", "k4", "k5"]);
    assert.equal(await page.$eval('.tab[data-id="k0"]', (t) => t.classList.contains("is-dragging")), true);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await shell.frames(2);
    assert.deepEqual(await tabOrder(), ["k0", "k1", "k2", "k3", "k4", "k5"]);
    assert.equal(core.named("reorder_columns").length, 0);

    // A real move: the columns follow, and the click that ends the drag does not scroll.
    await page.mouse.move(k0.left + 10, y);
    await page.mouse.down();
    await page.mouse.move(k2.left + k2.width - 5, y, { steps: 8 });
    await page.mouse.up();
    await core.until(() => core.named("reorder_columns").length === 1);
    assert.deepEqual(core.named("reorder_columns")[0].args, { ids: ["k1", "k2", "k0", "k3", "k4", "k5"] });
    assert.deepEqual(await page.$$eval("#corkboard > .column", (s) => s.map((x) => x.dataset.id)), ["k1", "k2", "k0", "k3", "k4", "k5"]);
    assert.deepEqual(await tabOrder(), ["k1", "k2", "k0", "k3", "k4", "k5"]);
    assert.equal(await settled(shell), 0);
    assert.deepEqual(await page.$$eval(".tab", (t) => t.map((x) => x.style.transform)), ["", "", "", "", "", ""]);
    await shell.close();
  });
});

// The keyboard focus is drawn where the user leaves it: a ring, whole on all four sides, in a
// colour that none of the controls is drawn in.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { boardWith, openCompose } from "./support/compose.mjs";
import { colourDistance, decodePng, keepScreenshot, rgbOf } from "./support/screen.mjs";
import { useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

// Presses Tab (or Shift+Tab) until the focus is on an element matching `selector`.
async function tabTo(page, selector, key = "Tab") {
  for (let i = 0; i < 60; i++) {
    if (await page.evaluate((sel) => document.activeElement?.matches(sel), selector)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`the focus never reached ${selector}`);
}

const MARGIN = 6;

// The pixels around the box: for each side, how many in the band along its edge
// (the ring may be drawn just inside or just outside the box) have the focus colour; and the
// colour at the control's middle.
async function ringAround(page, box, focus) {
  const clip = { x: Math.floor(box.left) - MARGIN, y: Math.floor(box.top) - MARGIN, width: Math.ceil(box.width) + 2 * MARGIN, height: Math.ceil(box.height) + 2 * MARGIN };
  const png = decodePng(await page.screenshot({ clip }));
  const near = (x, y) => colourDistance(png.at(x, y), focus) <= 48;
  const band = MARGIN + 4;
  const count = (xs, ys) => xs.reduce((n, x) => n + ys.filter((y) => near(x, y)).length, 0);
  const range = (from, to) => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);
  const midX = range(Math.floor(png.width / 4), Math.ceil((png.width * 3) / 4));
  const midY = range(Math.floor(png.height / 4), Math.ceil((png.height * 3) / 4));
  return {
    top: count(midX, range(0, band)),
    bottom: count(midX, range(png.height - band, png.height)),
    left: count(range(0, band), midY),
    right: count(range(png.width - band, png.width), midY),
    middle: png.at(Math.floor(png.width / 2), Math.floor(png.height / 2)),
    span: { x: midX.length, y: midY.length },
  };
}

const CASES = [
  { name: "a column tab", selector: ".tab" },
  { name: "the primary button", selector: "#add-column" },
  { name: "the scroll bar", selector: '[data-role="bar"]' },
  { name: "a checked target check box", open: openCompose, selector: '#compose-targets input[name="target"]:checked' },
  { name: "a platform tile", open: (shell) => shell.page.click("#add-column").then(() => shell.page.waitForFunction(() => document.getElementById("add-dialog").open)), selector: 'input[name="platform"]', key: "Shift+Tab", ringOn: ".platform" },
];

describe("keyboard focus", () => {
  test("a whole ring in the focus colour on each control the user tabs onto", async () => {
    const shell = await shared.suite.open({
      setup: (core) => core.answer("get_corkboard", boardWith(["x", "threads", "facebook", "linkedin", "instagram", "tiktok"])),
    });
    const { page } = shell;
    const focus = rgbOf((await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--focus").trim())) || "#4f8cff");
    const faults = [];
    for (const c of CASES) {
      if (c.open) await c.open(shell);
      await tabTo(page, c.selector, c.key);
      await shell.frames(2);
      // The ring of a control drawn by another element (the tile of a hidden radio button) is on that one.
      const box = await page.evaluate((on) => {
        const el = document.activeElement;
        return ((on && el.closest(on)) || el).getBoundingClientRect().toJSON();
      }, c.ringOn);
      const ring = await ringAround(page, box, focus);
      for (const side of ["top", "bottom"]) if (ring[side] < ring.span.x) faults.push(`${c.name}: ring ${side} ${ring[side]} of ${ring.span.x}`);
      for (const side of ["left", "right"]) if (ring[side] < ring.span.y) faults.push(`${c.name}: ring ${side} ${ring[side]} of ${ring.span.y}`);
      if (colourDistance(ring.middle, focus) <= 96) faults.push(`${c.name}: drawn in ${ring.middle}, too near the ring's ${focus}`);
      await keepScreenshot(page, `focus-${c.name.replace(/ /g, "-")}`);
      // Without the focus there is no such colour there.
      await page.evaluate(() => document.activeElement.blur());
      await shell.frames(2);
      const bare = await ringAround(page, box, focus);
      if (bare.top + bare.bottom + bare.left + bare.right > 0) faults.push(`${c.name}: the focus colour without the focus`);
      if (c.open) await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector("dialog[open]"));
    }
    assert.deepEqual(faults, []);
    await shell.close();
  });
});

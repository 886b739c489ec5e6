import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { shortUrl } from "../../frontend/src/columns.js";
import { boardOf, fixture, shellSuite } from "./support/shell.mjs";

let suite;
let jpeg;
before(async () => {
  suite = await shellSuite();
  // A real JPEG, made by the browser, stands in for the core's snapshots.
  await suite.page.goto("about:blank");
  const base64 = await suite.page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 40;
    canvas.height = 60;
    const g = canvas.getContext("2d");
    g.fillStyle = "#3366ff";
    g.fillRect(0, 0, 40, 60);
    return canvas.toDataURL("image/jpeg").split(",")[1];
  });
  jpeg = Buffer.from(base64, "base64");
});
after(async () => {
  await suite.close();
});


const open = ({ n, setup } = {}) =>
  suite.open({
    setup(core) {
      core.answer("get_corkboard", n === undefined ? fixture("get_corkboard") : boardOf(n));
      setup?.(core);
    },
  });

const order = (page) => page.$$eval("#corkboard > .column", (s) => s.map((x) => x.dataset.id));
const headerPoint = (page, id) =>
  page.$eval(`#corkboard [data-id="${id}"] .column__grip`, (g) => {
    const r = g.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });

// Presses a column's grip and moves the pointer through `xs`, a frame or two apart.
async function dragHeader(shell, id, xs) {
  const { page } = shell;
  const start = await headerPoint(page, id);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (const x of xs) {
    await page.mouse.move(x, start.y, { steps: 4 });
    await shell.frames(1);
  }
}

describe("column headers", () => {
  test("the address line shows the host and path, or the address when it cannot be read", () => {
    const cases = [
      ["https://x.com/home", "x.com/home"],
      ["https://www.threads.net/", "www.threads.net"],
      ["https://m.facebook.com/?sk=h_chr#top", "m.facebook.com"],
      ["https://www.linkedin.com/feed/?trk=1", "www.linkedin.com/feed/"],
      ["http://127.0.0.1:8080/a/b", "127.0.0.1:8080/a/b"],
      ["not an address", "not an address"],
    ];
    for (const [url, expected] of cases) assert.equal(shortUrl(url), expected, url);
  });

  test("render the board: badge, title, address, user-agent mode", async () => {
    const shell = await open();
    const info = await shell.page.$$eval("#corkboard > .column", (sections) =>
      sections.map((s) => ({
        id: s.dataset.id,
        platform: s.dataset.platform,
        badge: s.querySelector('[data-role="badge"]').textContent,
        accent: s.querySelector('[data-role="badge"]').style.getPropertyValue("--accent"),
        title: s.querySelector('[data-role="title"]').textContent,
        url: s.querySelector('[data-role="url"]').textContent,
        ua: s.querySelector('[data-role="ua"]').textContent,
        uaTitle: s.querySelector('[data-role="ua"]').title,
        placeholder: !!s.querySelector(".column__placeholder"),
      })),
    );
    assert.deepEqual(info, [
      { id: "c1", platform: "x", badge: "X", accent: "#e7e9ea", title: "X", url: "x.com/home", ua: "🖥", uaTitle: "Desktop site — switch to the phone site", placeholder: true },
      { id: "c2", platform: "linkedin", badge: "LinkedIn", accent: "#0a66c2", title: "Work", url: "www.linkedin.com/feed/", ua: "📱", uaTitle: "Phone site — switch to the desktop site", placeholder: true },
      { id: "c3", platform: "threads", badge: "Threads", accent: "#f3f5f7", title: "Threads", url: "www.threads.net", ua: "🖥", uaTitle: "Desktop site — switch to the phone site", placeholder: true },
    ]);
    assert.equal(await shell.page.$eval("#corkboard-empty", (e) => e.hidden), true);
    await shell.close();
  });

  test("an empty board shows the notice, no tabs and a faded thumb", async () => {
    const shell = await suite.open({ setup: (core) => core.answer("get_corkboard", fixture("get_corkboard.empty")) });
    const { page } = shell;
    assert.equal(await page.isVisible("#corkboard-empty"), true);
    assert.equal(await page.textContent("#corkboard-empty"), "\n    No columns yet.\n    Click Add column to embed X, Threads, Facebook, LinkedIn, Instagram or TikTok.\n  ");
    assert.equal(await page.$eval('[data-role="tabs"]', (t) => t.hidden), true);
    assert.equal(await page.$eval('[data-role="bar"]', (b) => b.classList.contains("is-overflowing")), false);
    await shell.close();
  });

  test("page loads drive the address line and the progress bar", async () => {
    const shell = await open();
    const { page } = shell;
    const state = () =>
      page.$eval('#corkboard [data-id="c2"]', (s) => ({
        url: s.querySelector('[data-role="url"]').textContent,
        progress: !s.querySelector('[data-role="progress"]').hidden,
        placeholder: !!s.querySelector(".column__placeholder"),
      }));
    await shell.emit("corkboard://page-load", { id: "c2", url: "https://www.linkedin.com/in/someone?x=1", state: "started" });
    assert.deepEqual(await state(), { url: "www.linkedin.com/in/someone", progress: true, placeholder: false });
    await shell.emit("corkboard://page-load", { id: "c2", url: "https://www.linkedin.com/", state: "finished" });
    assert.deepEqual(await state(), { url: "www.linkedin.com", progress: false, placeholder: false });
    // An unknown column is ignored.
    await shell.emit("corkboard://page-load", { id: "nope", url: "https://x.com/", state: "started" });
    assert.deepEqual(shell.errors, []);
    await shell.close();
  });

  test("header buttons run their action for their own column", async () => {
    const shell = await open();
    const { page, core } = shell;
    for (const action of ["home", "back", "reload"]) {
      await page.click(`#corkboard [data-id="c3"] [data-action="${action}"]`);
    }
    await core.until(() => core.named("column_action").length === 3);
    assert.deepEqual(
      core.named("column_action").map((c) => c.args),
      ["home", "back", "reload"].map((type) => ({ id: "c3", action: { type } })),
    );
    // Switching the user agent: redrawn on success and every column reported again.
    const reports = core.named("set_column_bounds").length;
    await page.click('#corkboard [data-id="c1"] [data-action="ua"]');
    await page.waitForFunction(() => document.querySelector('#corkboard [data-id="c1"] [data-role="ua"]').textContent === "📱");
    assert.deepEqual(core.named("column_action")[3].args, { id: "c1", action: { type: "set_user_agent", kind: "mobile" } });
    await core.until(() => core.named("set_column_bounds").length > reports);
    assert.equal(core.named("set_column_bounds").at(-1).args.bounds.length, 3);
    // A failure keeps the mode and gives the button back. (The pointer leaves the button and
    // comes back: a quick second click at its spot on the changed button would be refused.)
    core.fail("column_action", "column `c1` has no webview");
    await page.mouse.move(0, 0);
    await page.click('#corkboard [data-id="c1"] [data-action="ua"]');
    await core.until(() => core.named("column_action").length === 5);
    await page.waitForFunction(() => !document.querySelector('#corkboard [data-id="c1"] [data-role="ua"]').disabled);
    assert.equal(await page.textContent('#corkboard [data-id="c1"] [data-role="ua"]'), "📱");
    assert.deepEqual(core.named("column_action")[4].args.action, { type: "set_user_agent", kind: "desktop" });
    assert.deepEqual(shell.dialogs, []);
    await shell.close();
  });

  test("removing asks first, with the network in the label, and Escape keeps the column", async () => {
    const shell = await open();
    const { page, core } = shell;
    await page.click('#corkboard [data-id="c1"] [data-action="remove"]');
    await page.waitForFunction(() => document.getElementById("remove-dialog").open);
    assert.equal(await page.textContent("#remove-title"), "Remove the X column?");
    assert.equal(
      await page.textContent("#remove-body"),
      "Its login is kept in this column only, so you would have to add the column again and sign in from scratch.",
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), "remove-cancel");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("remove-dialog").open);
    await shell.frames(2);
    assert.equal(core.named("remove_column").length, 0);
    assert.deepEqual(await order(page), ["c1", "c2", "c3"]);

    await page.click('#corkboard [data-id="c2"] [data-action="remove"]');
    await page.waitForFunction(() => document.getElementById("remove-dialog").open);
    assert.equal(await page.textContent("#remove-title"), "Remove the Work (LinkedIn) column?");
    await page.click("#remove-confirm");
    await core.until(() => core.named("remove_column").length === 1);
    assert.deepEqual(core.named("remove_column")[0].args, { id: "c2" });
    await page.waitForFunction(() => !document.querySelector('#corkboard [data-id="c2"]'));
    await page.waitForFunction(() => !document.querySelector('.tab[data-id="c2"]'));
    assert.deepEqual(
      core.named("set_columns_visible").map((c) => c.args.visible),
      [false, true, false, true],
    );

    // A failed removal keeps the column.
    core.fail("remove_column", "cannot close");
    await page.click('#corkboard [data-id="c3"] [data-action="remove"]');
    await page.waitForFunction(() => document.getElementById("remove-dialog").open);
    await page.click("#remove-confirm");
    await core.until(() => core.named("remove_column").length === 2);
    await shell.frames(2);
    assert.deepEqual(await order(page), ["c1", "c3"]);
    await shell.close();
  });
});

describe("dragging a column", () => {
  test("an order the core could not store goes back to the one it holds", async () => {
    const shell = await open({
      setup: (core) => {
        core.on("snapshot_column", () => ({ bytes: jpeg }));
        core.fail("reorder_columns", "failed to write /data/corkboard.json.tmp: No space left on device (os error 28)");
      },
    });
    const { page, core } = shell;
    await dragHeader(shell, "c1", [120, 400, 700, 1000]);
    await page.mouse.up();
    await core.until(() => core.named("reorder_columns").length === 1);
    assert.deepEqual(core.named("reorder_columns")[0].args, { ids: ["c2", "c3", "c1"] });
    await page.waitForFunction(() => !document.querySelector(".ghost") && !document.body.classList.contains("is-reordering"));
    await shell.quiet();
    assert.deepEqual(await order(page), ["c1", "c2", "c3"]);
    assert.deepEqual(await page.$$eval(".tab", (t) => t.map((x) => x.dataset.id)), ["c1", "c2", "c3"]);
    const after = new Map();
    for (const call of core.named("set_column_bounds")) for (const b of call.args.bounds) after.set(b.id, b);
    assert.deepEqual(["c1", "c2", "c3"].map((id) => after.get(id).x), [9, 437, 865]);
    assert.equal(core.named("reorder_columns").length, 1);
    await shell.close();
  });

  test("drop on another column sends one reorder; snapshots stand in for the other columns", async () => {
    const shell = await open({ setup: (core) => core.on("snapshot_column", () => ({ bytes: jpeg })) });
    const { page, core } = shell;
    await dragHeader(shell, "c1", [120, 400, 700, 1000]);
    await page.waitForFunction(() => document.querySelectorAll(".column__snapshot").length === 2);
    const during = await page.evaluate(() => ({
      ghost: document.querySelectorAll(".ghost").length,
      ghostTitle: document.querySelector(".ghost .ghost__body").textContent,
      ghostButtons: document.querySelectorAll(".ghost button").length,
      reordering: document.body.classList.contains("is-reordering"),
      frozen: [...document.querySelectorAll("#corkboard > .column")].map((s) => s.classList.contains("is-frozen")),
      dragging: [...document.querySelectorAll("#corkboard > .column.is-dragging")].map((s) => s.dataset.id),
      images: [...document.querySelectorAll(".column__snapshot")].map((i) => i.src.startsWith("blob:")),
    }));
    assert.deepEqual(during, {
      ghost: 1,
      ghostTitle: "X",
      ghostButtons: 0,
      reordering: true,
      frozen: [true, true, true],
      dragging: ["c1"],
      images: [true, true],
    });
    assert.deepEqual(core.named("snapshot_column").map((c) => c.args.id).sort(), ["c1", "c2", "c3"]);
    // The frozen columns are reported hidden to the core.
    await shell.frames(2);
    const last = new Map();
    for (const call of core.named("set_column_bounds")) for (const b of call.args.bounds) last.set(b.id, b);
    assert.deepEqual([...last.values()].map((b) => b.visible), [false, false, false]);

    await page.mouse.up();
    await core.until(() => core.named("reorder_columns").length === 1);
    assert.deepEqual(core.named("reorder_columns")[0].args, { ids: ["c2", "c3", "c1"] });
    assert.deepEqual(await order(page), ["c2", "c3", "c1"]);
    await page.waitForFunction(
      () => !document.querySelector(".ghost, .column__snapshot, .column.is-frozen, .column.is-dragging") && !document.body.classList.contains("is-reordering"),
    );
    // The tabs follow, and the columns are shown again where they now stand.
    assert.deepEqual(await page.$$eval(".tab", (t) => t.map((x) => x.dataset.id)), ["c2", "c3", "c1"]);
    await shell.quiet();
    const after = new Map();
    for (const call of core.named("set_column_bounds")) for (const b of call.args.bounds) after.set(b.id, b);
    assert.deepEqual(["c2", "c3", "c1"].map((id) => after.get(id).x), [9, 437, 865]);
    assert.ok([...after.values()].every((b) => b.visible));
    assert.equal(core.named("reorder_columns").length, 1);
    await shell.close();
  });

  test("without images every other column shows its title on black", async () => {
    const shell = await open();
    const { page } = shell;
    await dragHeader(shell, "c2", [600, 700]);
    await page.waitForFunction(() => document.querySelectorAll(".column__frozen-label").length === 2);
    assert.deepEqual(await page.$$eval(".column__frozen-label", (l) => l.map((x) => x.textContent)), ["X", "Threads"]);
    await page.mouse.up();
    await shell.close();
  });

  test("Escape puts everything back and sends nothing; so does a drop where it started", async () => {
    const shell = await open();
    const { page, core } = shell;
    await dragHeader(shell, "c1", [500, 1000]);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector(".ghost") && !document.body.classList.contains("is-reordering"));
    assert.deepEqual(await order(page), ["c1", "c2", "c3"]);
    assert.deepEqual(
      await page.$$eval("#corkboard > .column", (s) => s.map((x) => x.style.transform)),
      ["", "", ""],
    );

    await dragHeader(shell, "c2", [600, 900, 500]);
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector(".ghost"));
    // A press that never moved far enough is not a drag at all.
    const p = await headerPoint(page, "c3");
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 4, p.y);
    await page.mouse.up();
    await shell.quiet();
    assert.equal(core.named("reorder_columns").length, 0);
    assert.equal(core.named("snapshot_column").length, 6);
    await shell.close();
  });

  test("a snapshot that answers after the drop is never shown", async () => {
    let release;
    const shell = await open({
      setup(core) {
        release = core.hold("snapshot_column");
      },
    });
    const { page, core } = shell;
    await dragHeader(shell, "c1", [600]);
    await core.until(() => core.named("snapshot_column").length === 3);
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector(".ghost"));
    release({ bytes: jpeg });
    await page.waitForTimeout(300);
    assert.equal(await page.$(".column__snapshot, .column__frozen-label, .column.is-frozen"), null);
    await shell.close();
  });

  test("holding the pointer at the right edge scrolls the board and the landing place follows", async () => {
    const shell = await open({ n: 8 });
    const { page, core } = shell;
    await dragHeader(shell, "k0", [700, 1420]);
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft >= 700, null, { timeout: 5000 });
    await page.mouse.up();
    await core.until(() => core.named("reorder_columns").length === 1);
    const ids = core.named("reorder_columns")[0].args.ids;
    assert.ok(ids.indexOf("k0") >= 4, `landed at ${ids.indexOf("k0")}`);
    assert.equal(ids.length, 8);
    await shell.close();
  });

  test("a drag that starts while the last one settles is not undone by its clean-up", async () => {
    const shell = await open();
    const { page, core } = shell;
    await dragHeader(shell, "c1", [700, 1000]);
    await page.mouse.up();
    // At once, while the first ghost is still flying home.
    await dragHeader(shell, "c2", [300, 500]);
    assert.equal(await page.$eval(".ghost:last-of-type .ghost__body", (b) => b.textContent), "Work");
    await page.waitForTimeout(600);
    const state = await page.evaluate(() => ({
      ghosts: [...document.querySelectorAll(".ghost .ghost__body")].map((b) => b.textContent),
      reordering: document.body.classList.contains("is-reordering"),
      dragging: [...document.querySelectorAll("#corkboard > .column.is-dragging")].map((s) => s.dataset.id),
      frozen: document.querySelectorAll("#corkboard > .column.is-frozen").length,
      labels: document.querySelectorAll(".column__frozen-label").length,
    }));
    assert.deepEqual(state, { ghosts: ["Work"], reordering: true, dragging: ["c2"], frozen: 3, labels: 2 });
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector(".ghost, .column__frozen-label") && !document.body.classList.contains("is-reordering"));
    assert.equal(core.named("reorder_columns").length, 2);
    await shell.close();
  });
});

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
    assert.deepEqual(shell.dialogs, ["Could not add column:\nmain window not found <b>!</b>"]);
    assert.equal(await page.$eval("#add-dialog", (d) => d.open), true);
    assert.equal((await page.$$("#corkboard > .column")).length, 3);
    await shell.close();
  });
});

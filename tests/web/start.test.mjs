import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { boardOf, fixture, useShellSuite } from "./support/shell.mjs";

const MARKUP = `<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">`;

const shared = useShellSuite();

const commandsOf = (core) => core.calls.map((c) => c.command).filter((c) => c !== "set_column_bounds");

describe("start", () => {
  test("loads in order, and subscribes to each event only at its step", async () => {
    let releaseAdblock;
    const shell = await shared.suite.open({
      waitForStart: false,
      setup(core) {
        releaseAdblock = core.hold("get_adblock");
      },
    });
    const { core, page } = shell;
    await core.until((calls) => calls.some((c) => c.command === "get_rules"));
    // The board and the catalogue went out together, before either answered.
    const [board, platforms] = [core.named("get_corkboard")[0], core.named("list_platforms")[0]];
    assert.ok(platforms.time >= board.time);
    assert.deepEqual(commandsOf(core), ["get_corkboard", "list_platforms", "get_adblock", "get_rules"]);
    // Page loads are already followed; ad-blocking events are not yet.
    await shell.emit("corkboard://page-load", { id: "c1", url: "https://x.com/explore", state: "started" });
    await shell.emit("corkboard://adblock", { ...fixture("get_adblock"), enabled: false, state: "idle" });
    assert.equal(await page.textContent('[data-id="c1"] [data-role="url"]'), "x.com/explore");
    releaseAdblock();
    await shell.started();
    assert.equal(await page.getAttribute("#toggle-adblock", "aria-pressed"), "true");
    await shell.emit("corkboard://adblock", { ...fixture("get_adblock"), enabled: false, state: "idle" });
    assert.equal(await page.getAttribute("#toggle-adblock", "aria-pressed"), "false");
    // Then the update status and the posts, one after the other.
    assert.deepEqual(commandsOf(core), ["get_corkboard", "list_platforms", "get_adblock", "get_rules", "get_update", "list_posts"]);
    assert.ok(core.named("list_posts")[0].time >= core.named("get_update")[0].time);
    assert.deepEqual(shell.errors, []);
    await shell.close();
  });

  test("update and post events are followed once their step has loaded", async () => {
    let releaseUpdate;
    let releasePosts;
    const shell = await shared.suite.open({
      waitForStart: false,
      setup(core) {
        releaseUpdate = core.hold("get_update");
        releasePosts = core.hold("list_posts");
      },
    });
    const { core, page } = shell;
    const offer = fixture("check_update");
    const queued = fixture("list_posts")[0];
    await core.until((calls) => calls.some((c) => c.command === "get_update"));
    await shell.emit("corkboard://update", offer);
    assert.equal(await page.$eval("#app-version", (b) => b.hidden), true, "no update status before get_update answered");
    releaseUpdate();
    await core.until((calls) => calls.some((c) => c.command === "list_posts"));
    await shell.emit("corkboard://update", offer);
    await page.waitForFunction(() => !document.getElementById("updatebar").hidden);
    // Post events are followed before the posts are asked for: one that comes while they are on
    // their way may be newer than the list, and is applied over it; one afterwards too.
    await shell.emit("corkboard://post-update", { ...queued, id: "early" });
    releasePosts(() => []);
    await shell.started();
    assert.equal(await page.$eval("#scheduled-count", (p) => [p.hidden, p.textContent].join()), "false,1");
    await shell.emit("corkboard://post-update", queued);
    assert.equal(await page.$eval("#scheduled-count", (p) => [p.hidden, p.textContent].join()), "false,2");
    assert.deepEqual(shell.errors, []);
    await shell.close();
  });

  test("a failure at any waiting step is shown as plain text and stops the start there", async () => {
    const steps = [
      { command: "get_corkboard", columnsShown: false },
      { command: "list_platforms", columnsShown: false },
      { command: "get_adblock", columnsShown: true },
      { command: "get_rules", columnsShown: true },
      { command: "get_update", columnsShown: true },
      { command: "list_posts", columnsShown: true },
    ];
    for (const step of steps) {
      const shell = await shared.suite.open({ setup: (core) => core.fail(step.command, MARKUP) });
      const { page, core } = shell;
      await page.waitForSelector("pre.fatal");
      assert.equal(await page.textContent("pre.fatal"), `Tessaline failed to start:\n${MARKUP}`, step.command);
      assert.equal(await page.$("pre.fatal b, #injected"), null, step.command);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal((await page.$$("#corkboard > .column")).length, step.columnsShown ? 3 : 0, step.command);
      if (step.columnsShown) {
        // The columns that were rendered are placed.
        await core.until((calls) => calls.some((c) => c.command === "set_column_bounds"));
      }
      // Nothing after the failure is wired: the add button opens nothing.
      await page.click("#add-column");
      await shell.frames(2);
      assert.equal(core.named("set_columns_visible").length, 0, step.command);
      await shell.close();
    }
  });

  test("texts from networks, columns and errors are never read as markup", async () => {
    const board = fixture("get_corkboard");
    board.columns[0].title = MARKUP;
    board.columns[0].url = `https://x.com/<b>path</b>`;
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", board) });
    const { page } = shell;
    await shell.emit("corkboard://page-load", { id: "c2", url: "not a url <b>x</b>", state: "finished" });
    await shell.frames(3);
    assert.equal(await page.textContent('[data-id="c1"] [data-role="title"]'), MARKUP);
    assert.equal(await page.textContent('[data-id="c1"] [data-role="url"]'), "x.com/%3Cb%3Epath%3C/b%3E");
    assert.equal(await page.textContent('[data-id="c2"] [data-role="url"]'), "not a url <b>x</b>");
    assert.equal(await page.textContent('.tab[data-id="c1"] .tab__title'), MARKUP);
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await shell.close();
  });
});

describe("top bar", () => {
  const status = (over) => ({ ...fixture("get_adblock"), ...over });
  const rules = (over) => ({ ...fixture("get_rules"), ...over });
  const nowSeconds = () => Math.floor(Date.now() / 1000);

  test("the ad-blocking toggle shows the status and the rules", async () => {
    const cases = [
      {
        name: "unsupported",
        adblock: status({ supported: false, state: "idle" }),
        rules: () => rules({ url: "", error: "offline" }),
        title:
          "Ad & tracker blocking is not available on this platform (WebView2 has no content-blocker API). Columns load unfiltered.\n" +
          "Site rules v202610291748 (built in); updates off.",
        classes: [],
        disabled: true,
      },
      {
        name: "off",
        adblock: status({ enabled: false, state: "idle" }),
        rules: () => rules({ checkedAt: nowSeconds() - 125 * 60 }),
        title:
          "Ad & tracker blocking is off (EasyList + EasyPrivacy). Click to turn on; columns reload.\n" +
          "Site rules v202610291748 (built in); checked 2 h ago.",
        classes: [],
        disabled: false,
      },
      {
        name: "compiling",
        adblock: status({ state: "compiling" }),
        rules: () => rules({ source: "remote", generated: "2026-11-02", checkedAt: nowSeconds() - 5, staleColumns: 2 }),
        title:
          "Compiling EasyList + EasyPrivacy… columns load once the rules are ready.\n" +
          "Site rules v202610291748 (update 2026-11-02); checked just now. 2 columns on older rules: reload to update.",
        classes: ["is-busy"],
        disabled: true,
      },
      {
        name: "ready",
        adblock: status({ state: "ready", rules: 123456 }),
        rules: () => rules({ checkedAt: nowSeconds() - 3 * 86400, staleColumns: 1 }),
        title:
          `Ad & tracker blocking is on: ${(123456).toLocaleString("en-US")} rules from EasyList + EasyPrivacy. Click to turn off; columns reload.\n` +
          "Site rules v202610291748 (built in); checked 3 d ago. 1 column on older rules: reload to update.",
        classes: ["is-active"],
        disabled: false,
      },
      {
        name: "failed",
        adblock: status({ state: "failed" }),
        rules: () => rules({ error: "GET https://rules/: <timeout>", checkedAt: nowSeconds() - 60 }),
        title:
          "Ad blocking failed: unknown error. Columns load unfiltered; click to retry.\n" +
          "Site rules v202610291748 (built in); last check failed: GET https://rules/: <timeout>.",
        classes: ["is-failed"],
        disabled: false,
      },
      {
        name: "minutes",
        adblock: status({ state: "odd" }),
        rules: () => rules({ checkedAt: nowSeconds() - 7 * 60 }),
        title: "Ad & tracker blocking (EasyList + EasyPrivacy).\nSite rules v202610291748 (built in); checked 7 min ago.",
        classes: [],
        disabled: false,
      },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open({
        setup(core) {
          core.answer("get_adblock", c.adblock);
          core.on("get_rules", c.rules);
        },
      });
      const info = await shell.page.$eval("#toggle-adblock", (b) => ({
        title: b.title,
        disabled: b.disabled,
        classes: ["is-active", "is-busy", "is-failed"].filter((k) => b.classList.contains(k)),
        pressed: b.getAttribute("aria-pressed"),
      }));
      assert.equal(info.title, c.title, c.name);
      assert.deepEqual(info.classes, c.classes, c.name);
      assert.equal(info.disabled, c.disabled, c.name);
      assert.equal(info.pressed, String(c.adblock.enabled), c.name);
      await shell.close();
    }
  });

  test("a rules event redraws the toggle; a click sends the opposite and shows the answer", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    await shell.emit("corkboard://rules", rules({ url: "" }));
    assert.match(await page.getAttribute("#toggle-adblock", "title"), /\nSite rules v202610291748 \(built in\); updates off\.$/);
    await page.click("#toggle-adblock");
    await core.until(() => core.named("set_adblock").length === 1);
    assert.deepEqual(core.named("set_adblock")[0].args, { enabled: false });
    await page.waitForFunction(() => document.getElementById("toggle-adblock").getAttribute("aria-pressed") === "false");
    // A failure leaves the button usable.
    core.fail("set_adblock", "cannot save");
    await page.click("#toggle-adblock");
    await page.waitForFunction(() => !document.getElementById("toggle-adblock").disabled);
    assert.deepEqual(core.named("set_adblock")[1].args, { enabled: true });
    await shell.close();
  });

  test("the width slider applies while dragged, and saves and reloads when released", async () => {
    const board = fixture("get_corkboard");
    board.columnWidth = 300; // below the slider's range: applied as stored
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", board) });
    const { page, core } = shell;
    const width = () => page.$eval('#corkboard [data-id="c1"]', (s) => s.getBoundingClientRect().width);
    assert.equal(await width(), 300);
    assert.equal(await page.textContent("#column-width-value"), "300");
    const setSlider = (value, kind) =>
      page.$eval(
        "#column-width",
        (el, [v, k]) => {
          el.value = String(v);
          el.dispatchEvent(new Event(k, { bubbles: true }));
        },
        [value, kind],
      );
    await setSlider(500, "input");
    assert.equal(await width(), 500);
    assert.equal(await page.textContent("#column-width-value"), "500");
    assert.equal(core.named("set_column_width").length, 0);
    await setSlider(500, "change");
    await core.until(() => core.named("column_action").length === 3);
    assert.deepEqual(core.named("set_column_width").map((c) => c.args), [{ width: 500 }]);
    assert.deepEqual(
      core.named("column_action").map((c) => c.args),
      ["c1", "c2", "c3"].map((id) => ({ id, action: { type: "reload" } })),
    );
    // Released at the committed width: saved again, nothing reloaded.
    await setSlider(500, "change");
    await core.until(() => core.named("set_column_width").length === 2);
    await shell.frames(2);
    assert.equal(core.named("column_action").length, 3);
    await shell.close();
  });

  test("shortcuts and the wheel over the top bar", async () => {
    const board = boardOf(8);
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", board) });
    const { page, core } = shell;
    const scroll = () => page.$eval("#corkboard", (c) => c.scrollLeft);
    await page.keyboard.press("Shift+ArrowRight");
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 428);
    await page.keyboard.press("Shift+ArrowLeft");
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 0);
    await page.mouse.move(700, 20);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 120);
    await page.mouse.wheel(300, 100); // mostly sideways: left alone
    await shell.frames(3);
    assert.equal(await scroll(), 120);
    // Ctrl+Shift+N opens the compose dialog; Ctrl+N, even typed in its text, the add-column dialog.
    await page.keyboard.press("Control+Shift+N");
    await page.waitForFunction(() => document.getElementById("compose-dialog").open);
    assert.equal(await page.evaluate(() => document.activeElement.id), "compose-text");
    await page.keyboard.press("Control+n");
    await page.waitForFunction(() => document.getElementById("add-dialog").open);
    assert.equal(await page.$eval("#compose-text", (t) => t.value), "");
    assert.deepEqual(core.named("set_columns_visible").map((c) => c.args.visible), [false, false]);
    await shell.close();
  });

  test("shortcuts that the window hands over while a column has the keyboard", async () => {
    const board = boardOf(8);
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", board) });
    const { page, core } = shell;
    const steps = [
      { shortcut: "scroll-right", until: () => document.getElementById("corkboard").scrollLeft === 428 },
      { shortcut: "scroll-left", until: () => document.getElementById("corkboard").scrollLeft === 0 },
      { shortcut: "compose", until: () => document.getElementById("compose-dialog").open },
      { shortcut: "add-column", until: () => document.getElementById("add-dialog").open },
    ];
    for (const step of steps) {
      await shell.emit("corkboard://shortcut", { shortcut: step.shortcut });
      await page.waitForFunction(step.until);
    }
    assert.deepEqual(core.named("set_columns_visible").map((c) => c.args.visible), [false, false]);
    // A name the page does not know does nothing.
    await shell.emit("corkboard://shortcut", { shortcut: "quit" });
    await shell.emit("corkboard://shortcut", "compose");
    await shell.frames(3);
    assert.equal(await page.$eval("#corkboard", (c) => c.scrollLeft), 0);
    assert.equal(core.named("set_columns_visible").length, 2);
    await shell.close();
  });

  test("Shift+Left/Right stay in a text field and on a selection, and scroll the board elsewhere", async () => {
    const board = boardOf(8);
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_corkboard", board) });
    const { page } = shell;
    // Each scroll the page asks of the board, as it asks.
    await page.evaluate(() => {
      const board = document.getElementById("corkboard");
      const scrollBy = board.scrollBy.bind(board);
      window.boardScrolls = [];
      board.scrollBy = (options) => {
        window.boardScrolls.push(options.left);
        scrollBy(options);
      };
    });
    const scrolls = () => page.evaluate(() => window.boardScrolls);
    const cases = [
      {
        what: "the compose text",
        start: async () => {
          await page.keyboard.press("Control+Shift+N");
          await page.waitForFunction(() => document.activeElement.id === "compose-text");
          await page.keyboard.type("some words");
        },
        keys: ["Shift+ArrowLeft", "Shift+ArrowLeft"],
        selected: () => page.$eval("#compose-text", (t) => t.selectionEnd - t.selectionStart),
        atLeast: 2,
      },
      {
        what: "a selection of a post's text",
        start: async () => {
          await page.keyboard.press("Escape");
          await page.waitForFunction(() => !document.getElementById("compose-dialog").open);
          await page.click("#open-scheduled");
          await page.waitForFunction(() => document.getElementById("scheduled-dialog").open);
          await page.evaluate(() => {
            const text = document.querySelector("#posts-list .post__text").firstChild;
            getSelection().setBaseAndExtent(text, 0, text, 3);
          });
        },
        // The shell's engine extends it; the test's Chromium keeps it as it was.
        keys: ["Shift+ArrowRight"],
        selected: () => page.evaluate(() => getSelection().toString().length),
        atLeast: 3,
      },
    ];
    for (const c of cases) {
      await c.start();
      for (const key of c.keys) await page.keyboard.press(key);
      assert.deepEqual(await scrolls(), [], c.what);
      assert.ok((await c.selected()) >= c.atLeast, c.what);
    }
    // Nothing selected and no text field: the board scrolls.
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.keyboard.press("Shift+ArrowRight");
    assert.deepEqual(await scrolls(), [428]);
    await page.waitForFunction(() => document.getElementById("corkboard").scrollLeft === 428);
    await shell.close();
  });

  test("the context menu is kept only where text can be edited or is selected", async () => {
    const shell = await shared.suite.open();
    const prevented = (selector) =>
      shell.page.$eval(selector, (el) => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      });
    assert.equal(await prevented("#corkboard"), true);
    assert.equal(await prevented("#column-width"), true);
    assert.equal(await prevented("#compose-text"), false);
    await shell.close();
  });
});

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fixture, useShellSuite } from "./support/shell.mjs";

const MARKUP = `<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">`;
const shared = useShellSuite();

const idle = () => fixture("get_update");
const offer = () => fixture("check_update");
const status = (over) => ({ ...idle(), ...over });

// What the banner and the version button show.
const shown = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const bar = $("updatebar");
    const progress = $("updatebar-progress");
    const version = $("app-version");
    const buttons = ["updatebar-skip", "updatebar-later", "updatebar-download", "updatebar-install", "updatebar-close"];
    return {
      banner: bar.hidden
        ? null
        : {
            classes: ["is-error", "is-quiet"].filter((c) => bar.classList.contains(c)),
            text: $("updatebar-text").textContent,
            buttons: buttons.filter((id) => !$(id).hidden).map((id) => $(id).textContent),
            progress: progress.hidden ? null : progress.hasAttribute("value") ? progress.value : "indeterminate",
            notes: $("updatebar-notes").hidden ? null : $("updatebar-notes-body").textContent,
          },
      version: {
        hidden: version.hidden,
        text: version.textContent,
        title: version.title,
        classes: ["is-update", "is-busy"].filter((c) => version.classList.contains(c)),
      },
    };
  });

const offTitle = "Tessaline 1.0.1. Updates are off in this build.";
const offMessage = "This build has no release address or release key built in, so it does not update itself.";
const plainVersion = (title = "Tessaline 1.0.1. Click to check for updates.") => ({ hidden: false, text: "v1.0.1", title, classes: [] });

describe("update banner", () => {
  test("statuses -> shown, texts, buttons", async () => {
    const shell = await shared.suite.open();
    const { page } = shell;
    const released = await page.evaluate((d) => new Date(d).toLocaleDateString(), offer().date);
    const hoursAgo = Date.now() - 3 * 3600000;
    const cases = [
      { name: "idle", status: idle(), banner: null, version: plainVersion() },
      {
        name: "automatic check running",
        status: status({ phase: "checking" }),
        banner: null,
        version: { hidden: false, text: "v1.0.1", title: "Checking for updates…", classes: ["is-busy"] },
      },
      {
        name: "manual check running",
        status: status({ phase: "checking", manual: true }),
        banner: { classes: ["is-quiet"], text: "Checking for updates…", buttons: ["✕"], progress: null, notes: null },
        version: { hidden: false, text: "v1.0.1", title: "Checking for updates…", classes: ["is-busy"] },
      },
      {
        name: "offer",
        status: { ...offer(), manual: false, notes: `Faster columns. ${MARKUP}` },
        banner: {
          classes: [],
          text: `Tessaline 1.1.0 is available (released ${released}). You have 1.0.1.`,
          buttons: ["Skip this version", "Later", "Install and relaunch"],
          progress: null,
          notes: `Faster columns. ${MARKUP}`,
        },
        version: { hidden: false, text: "↑ 1.1.0", title: "Tessaline 1.1.0 is available. Click to install it.", classes: ["is-update"] },
      },
      {
        name: "offer without date or notes",
        status: { ...offer(), date: null, notes: "" },
        banner: { classes: [], text: "Tessaline 1.1.0 is available. You have 1.0.1.", buttons: ["Skip this version", "Later", "Install and relaunch"], progress: null, notes: null },
        version: { hidden: false, text: "↑ 1.1.0", title: "Tessaline 1.1.0 is available. Click to install it.", classes: ["is-update"] },
      },
      {
        name: "skipped version found by an automatic check",
        status: { ...offer(), manual: false, skipped: true, checkedAt: hoursAgo },
        banner: null,
        version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked 3 h ago)."),
      },
      {
        name: "skipped version found by a manual check",
        status: { ...offer(), skipped: true, date: null, checkedAt: Date.now() - 3 * 86400000 },
        banner: {
          classes: [],
          text: "Tessaline 1.1.0 is available. You have 1.0.1. You skipped this version earlier.",
          buttons: ["Later", "Install and relaunch"],
          progress: null,
          notes: "Faster columns.",
        },
        version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked 3 days ago)."),
      },
      {
        name: "download of known size",
        status: { ...offer(), phase: "downloading", downloaded: 524288, total: 2097152, checkedAt: null },
        banner: { classes: [], text: "Downloading Tessaline 1.1.0… 512 KB of 2.0 MB", buttons: [], progress: 0.25, notes: null },
        version: { hidden: false, text: "v1.0.1", title: "Tessaline 1.0.1. Click to check for updates.", classes: ["is-busy"] },
      },
      {
        name: "download of unknown size",
        status: { ...offer(), phase: "downloading", downloaded: 100, total: null, checkedAt: null },
        banner: { classes: [], text: "Downloading Tessaline 1.1.0… 1 KB", buttons: [], progress: "indeterminate", notes: null },
        version: { hidden: false, text: "v1.0.1", title: "Tessaline 1.0.1. Click to check for updates.", classes: ["is-busy"] },
      },
      {
        name: "installing",
        status: { ...offer(), phase: "installing", downloaded: 3250000, total: 3250000, message: "Relaunching…", checkedAt: null },
        banner: { classes: [], text: "Installing Tessaline 1.1.0… it relaunches in a moment.", buttons: [], progress: 1, notes: null },
        version: { hidden: false, text: "v1.0.1", title: "Tessaline 1.0.1. Click to check for updates.", classes: ["is-busy"] },
      },
      {
        name: "manual check finds nothing",
        status: status({ phase: "upToDate", manual: true, checkedAt: Date.now() - 30 * 60000 }),
        banner: { classes: ["is-quiet"], text: "Tessaline 1.0.1 is up to date.", buttons: ["✕"], progress: null, notes: null },
        version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked 30 min ago)."),
      },
      { name: "automatic check finds nothing", status: status({ phase: "upToDate", checkedAt: Date.now() }), banner: null, version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked just now).") },
      {
        name: "manual check fails",
        status: status({ phase: "error", manual: true, message: `Could not reach GitHub to check for updates. ${MARKUP}.` }),
        banner: { classes: ["is-error"], text: `Could not reach GitHub to check for updates. ${MARKUP}.`, buttons: ["Download manually", "✕"], progress: null, notes: null },
        version: plainVersion(),
      },
      {
        name: "manual check fails without a message",
        status: status({ phase: "error", manual: true }),
        banner: { classes: ["is-error"], text: "The update check failed.", buttons: ["Download manually", "✕"], progress: null, notes: null },
        version: plainVersion(),
      },
      { name: "automatic check fails", status: status({ phase: "error", message: "offline" }), banner: null, version: plainVersion() },
      {
        name: "installation fails",
        status: { ...offer(), phase: "error", manual: false, checkedAt: Date.now() - 47 * 3600000, message: "The downloaded update is not signed by Tessaline's release key and was discarded. The signature verification failed." },
        banner: {
          classes: ["is-error"],
          text: "Tessaline 1.1.0 could not be installed. The downloaded update is not signed by Tessaline's release key and was discarded. The signature verification failed.",
          buttons: ["Download manually", "Try again", "✕"],
          progress: null,
          notes: null,
        },
        version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked 47 h ago)."),
      },
      {
        name: "download fails",
        status: { ...offer(), phase: "error", checkedAt: Date.now() - 5 * 60000, message: "The update could not be downloaded from downloads.example.org. Download request failed with status: 404 Not Found." },
        banner: {
          classes: ["is-error"],
          text: "Tessaline 1.1.0 could not be installed. The update could not be downloaded from downloads.example.org. Download request failed with status: 404 Not Found.",
          buttons: ["Download manually", "Try again", "✕"],
          progress: null,
          notes: null,
        },
        version: plainVersion("Tessaline 1.0.1. Click to check for updates (last checked 5 min ago)."),
      },
      {
        // The new program is in place: the old one is gone, so nothing is tried again.
        name: "installed but could not be started",
        status: {
          ...offer(),
          phase: "error",
          version: null,
          notes: null,
          date: null,
          checkedAt: null,
          message: "Tessaline 1.1.0 was installed but could not be started: Exec format error (os error 8). Start Tessaline again.",
        },
        banner: {
          classes: ["is-error"],
          text: "Tessaline 1.1.0 was installed but could not be started: Exec format error (os error 8). Start Tessaline again.",
          buttons: ["Download manually", "✕"],
          progress: null,
          notes: null,
        },
        version: plainVersion(),
      },
      {
        name: "updates off, asked",
        status: status({ phase: "disabled", manual: true, message: offMessage }),
        banner: { classes: ["is-quiet"], text: offMessage, buttons: ["✕"], progress: null, notes: null },
        version: plainVersion(offTitle),
      },
      { name: "updates off", status: status({ phase: "disabled", message: offMessage }), banner: null, version: plainVersion(offTitle) },
    ];
    assert.equal((await shown(page)).version.hidden, false, "the version button is shown from the first status");
    for (const c of cases) {
      await shell.emit("corkboard://update", c.status);
      const got = await shown(page);
      assert.deepEqual(got.banner, c.banner, c.name);
      assert.deepEqual(got.version, c.version, c.name);
    }
    assert.equal(await page.$("#injected"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await shell.close();
  });

  test("the banner is no dialog: the columns stay and their boxes shrink under it", async () => {
    const shell = await shared.suite.open();
    const { page, core } = shell;
    const top = () => core.named("set_column_bounds").flatMap((c) => c.args.bounds).filter((b) => b.id === "c1").at(-1);
    const before = top();
    await shell.emit("corkboard://update", offer());
    const height = await page.$eval("#updatebar", (b) => b.getBoundingClientRect().height);
    assert.ok(height > 0);
    await core.until(() => top().y === before.y + Math.round(height));
    assert.equal(top().height, before.height - Math.round(height));
    assert.equal(top().visible, true);
    assert.equal(core.named("set_columns_visible").length, 0);
    await shell.close();
  });

  test("Later and ✕ keep it hidden for what they dismissed, not for what comes next", async () => {
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_update", offer()) });
    const { page } = shell;
    assert.notEqual((await shown(page)).banner, null);
    await page.click("#updatebar-later");
    assert.equal((await shown(page)).banner, null);
    await shell.emit("corkboard://update", offer());
    assert.equal((await shown(page)).banner, null, "postponed");
    await shell.emit("corkboard://update", { ...offer(), version: "1.2.0" });
    assert.match((await shown(page)).banner.text, /^Tessaline 1\.2\.0 is available/);
    // The version button brings a postponed offer back.
    await shell.emit("corkboard://update", offer());
    assert.equal((await shown(page)).banner, null);
    await page.click("#app-version");
    assert.deepEqual((await shown(page)).banner.buttons, ["Skip this version", "Later", "Install and relaunch"]);

    const failed = status({ phase: "error", manual: true, message: "offline", checkedAt: 5 });
    await shell.emit("corkboard://update", failed);
    await page.click("#updatebar-close");
    await shell.emit("corkboard://update", failed);
    assert.equal((await shown(page)).banner, null, "the same status stays closed");
    await shell.emit("corkboard://update", { ...failed, checkedAt: 6 });
    assert.equal((await shown(page)).banner.text, "offline");
    await shell.close();

    // A restart forgets what was postponed.
    const again = await shared.suite.open({ setup: (core) => core.answer("get_update", offer()) });
    assert.notEqual((await shown(again.page)).banner, null);
    await again.close();
  });

  test("the version button: a skipped offer comes back, a check while checking does nothing, otherwise it checks", async () => {
    const skipped = { ...offer(), manual: false, skipped: true };
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_update", skipped) });
    const { page, core } = shell;
    assert.equal((await shown(page)).banner, null);
    await page.click("#app-version");
    assert.deepEqual((await shown(page)).banner.buttons, ["Later", "Install and relaunch"]);
    assert.equal(core.named("check_update").length, 0);

    await shell.emit("corkboard://update", status({ phase: "checking" }));
    await page.click("#app-version");
    await shell.quiet();
    assert.equal(core.named("check_update").length, 0);

    core.answer("check_update", status({ phase: "upToDate", manual: true, checkedAt: Date.now() }));
    await shell.emit("corkboard://update", status({ phase: "upToDate", checkedAt: 1 }));
    await page.click("#app-version");
    await core.until(() => core.named("check_update").length === 1);
    await page.waitForFunction(() => document.getElementById("updatebar-text").textContent === "Tessaline 1.0.1 is up to date.");
    core.fail("check_update", `no network ${MARKUP}`);
    await page.click("#app-version");
    await page.waitForFunction(() => document.getElementById("updatebar").classList.contains("is-error"));
    assert.equal((await shown(page)).banner.text, `No network ${MARKUP}.`);
    await shell.close();
  });

  test("the version button's last check is as old as the moment its title is shown", async () => {
    const shell = await shared.suite.open();
    const { page } = shell;
    const checkedAt = await page.evaluate(() => Date.now());
    await shell.emit("corkboard://update", status({ phase: "upToDate", checkedAt }));
    const title = () => page.$eval("#app-version", (b) => b.title);
    assert.equal(await title(), "Tessaline 1.0.1. Click to check for updates (last checked just now).");
    // The page's clock moves on; the title follows when the pointer comes or the focus does.
    const later = (minutes) => page.evaluate((ms) => {
      const start = window.__realNow ?? (window.__realNow = Date.now.bind(Date));
      Date.now = () => start() + ms;
    }, minutes * 60000);
    const ways = [
      { name: "the pointer", minutes: 16, show: () => page.hover("#app-version"), ago: "16 min ago" },
      { name: "the focus", minutes: 3 * 60, show: () => page.focus("#app-version"), ago: "3 h ago" },
      { name: "the pointer again", minutes: 5 * 1440, show: () => page.hover("#app-version"), ago: "5 days ago" },
    ];
    for (const w of ways) {
      await page.mouse.move(1400, 600);
      await page.evaluate(() => document.activeElement?.blur());
      await later(w.minutes);
      await w.show();
      assert.equal(await title(), `Tessaline 1.0.1. Click to check for updates (last checked ${w.ago}).`, w.name);
    }
    await shell.close();
  });

  test("a failed skip or release page says what failed, not that an installation did", async () => {
    const shell = await shared.suite.open({ setup: (core) => core.answer("get_update", offer()) });
    const { page, core } = shell;
    core.fail("skip_update", "cannot write update.json: Permission denied");
    await page.click("#updatebar-skip");
    await core.until(() => core.named("skip_update").length === 1);
    assert.deepEqual(core.named("skip_update")[0].args, { version: "1.1.0" });
    await page.waitForFunction(() => document.getElementById("updatebar").classList.contains("is-error"));
    assert.deepEqual((await shown(page)).banner, {
      classes: ["is-error"],
      text: "Cannot write update.json: Permission denied.",
      buttons: ["Download manually", "Install and relaunch", "✕"],
      progress: null,
      notes: null,
    });
    core.fail("open_releases", "no browser found");
    await page.click("#updatebar-download");
    await page.waitForFunction(() => document.getElementById("updatebar-text").textContent === "No browser found.");
    assert.equal((await shown(page)).banner.buttons.includes("Try again"), false);

    // A refused installation does say so, and offers to try again.
    core.fail("install_update", "disk full");
    await page.click("#updatebar-install");
    await page.waitForFunction(() => document.getElementById("updatebar-text").textContent.startsWith("Tessaline 1.1.0 could not be installed."));
    assert.deepEqual((await shown(page)).banner, {
      classes: ["is-error"],
      text: "Tessaline 1.1.0 could not be installed. Disk full.",
      buttons: ["Download manually", "Try again", "✕"],
      progress: null,
      notes: null,
    });
    await shell.close();
  });

  test("install and skip: what they send, and what follows", async () => {
    let release;
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_update", offer());
        release = core.hold("install_update");
      },
    });
    const { page, core } = shell;
    await page.click("#updatebar-install");
    await core.until(() => core.named("install_update").length === 1);
    assert.equal(await page.$eval("#updatebar-install", (b) => b.disabled), true);
    await shell.emit("corkboard://update", { ...offer(), phase: "downloading", downloaded: 2097152, total: null });
    assert.equal((await shown(page)).banner.text, "Downloading Tessaline 1.1.0… 2.0 MB");
    release();
    await shell.quiet();
    assert.equal((await shown(page)).banner.text, "Downloading Tessaline 1.1.0… 2.0 MB", "the answer is not read");

    await shell.emit("corkboard://update", offer());
    await page.click("#updatebar-skip");
    await core.until(() => core.named("skip_update").length === 1);
    await page.waitForFunction(() => document.getElementById("updatebar").hidden);
    await shell.close();
  });

  test("a manual up-to-date banner hides itself after six seconds", async () => {
    const shell = await shared.suite.open();
    const { page } = shell;
    await page.evaluate(() => {
      const bar = document.getElementById("updatebar");
      new MutationObserver(() => {
        if (bar.hidden && window.__shownAt && !window.__hiddenAfter) window.__hiddenAfter = performance.now() - window.__shownAt;
        if (!bar.hidden) window.__shownAt = performance.now();
      }).observe(bar, { attributes: true, attributeFilter: ["hidden"] });
    });
    await shell.emit("corkboard://update", status({ phase: "upToDate", manual: true, checkedAt: Date.now() }));
    await page.waitForFunction(() => window.__hiddenAfter !== undefined, null, { timeout: 30000 });
    const after = await page.evaluate(() => window.__hiddenAfter);
    assert.ok(after >= 5990, `hidden after ${after} ms`);
    await shell.close();
  });
});

// Drives the poster script in Debian's chromium the way the program does: the same
// initialisation script around QZ_CONFIG, the composer addresses, the status poll, and the
// attachments pushed in base64 pieces of 1 MiB when the page asks for them. Time is a fake
// clock that only moves when the test moves it, across every document of the run.
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { bundleFile } from "./column_page.mjs";
import { startComposerSite } from "./composer_site.mjs";

export const PIECE = 1048576;
export const TICK = 300;
export const DESKTOP_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Safari/605.1.15";
export const MOBILE_UA = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Mobile/15E148 Safari/604.1";
export const CHECK_TEXT = "Tessaline is checking that it can reach this composer. Nothing is posted.";
const START = Date.parse("2026-03-02T09:00:00Z");
// The page clock when the composer is opened; every time below counts from here.
const OPENED = START + 1000;

export const isFinal = (s) => Boolean(s) && ["posted", "ready", "error"].includes(s.state);

// QZ_CONFIG as the program writes it: compact JSON, keys sorted by name. `pressOnRequest`
// false is a program that leaves the press to the script.
export function posterConfig({ check = false, id = "post-test", media = [], platform, text = "", pressOnRequest = true }) {
  const config = {
    check,
    id,
    media: media.map((m) => ({ name: m.name, size: m.bytes.length, type: m.type })),
    mode: "poster",
    platform,
  };
  if (pressOnRequest) config.pressOnRequest = true;
  config.text = text;
  return config;
}

// The program adds its script for the main frame only; this test browser runs init scripts
// in every frame, hence the first guard. The second lets a test end a run in its tab
// (`retire`), so the tab's next documents belong to the next run only.
export function posterInitScript(config, script = bundleFile("poster.js")) {
  const guard = `window.top === window && sessionStorage.getItem("harness:retired:" + ${JSON.stringify(String(config.id))}) === null`;
  return `if (${guard}) (() => {\n"use strict";\nconst QZ_CONFIG = ${JSON.stringify(config)};\n${script}\n})();`;
}

// The composer address of each network, the text in the address where the network takes it.
export function composerPath(platform, text) {
  const pair = new URLSearchParams({ text }).toString();
  switch (platform) {
    case "x":
    case "threads":
      return `/intent/post?${pair}`;
    case "linkedin":
      return `/feed/?shareActive=true&${pair}`;
    case "tiktok":
      return "/upload";
    default:
      return "/";
  }
}

export const STATUS_POLL = "window.__qzPoster ? window.__qzPoster.status : null";
export const pressScript = (boot) =>
  `window.__qzPoster && typeof window.__qzPoster.press === "function" ? window.__qzPoster.press(${JSON.stringify(boot)}) === true : false`;

export class Poster {
  constructor(context, page, media) {
    this.context = context;
    this.page = page;
    this.media = media;
    this.lastBoot = null;
    this.pushes = 0;
    // Every state change seen by the polls: {state, message, clicked, at (page ms)}.
    this.states = [];
    // Page ms at the first poll that saw composer, mediaAttached or clicked set.
    this.seen = {};
    // Page ms the clock has been moved.
    this.ran = 0;
    this.last = null;
    // The program's presses: {boot, answer} (answer null when the document went first).
    this.presses = [];
  }

  // The status, or null while the page has none (a document between loads counts as none).
  async status() {
    try {
      return await this.page.evaluate(STATUS_POLL);
    } catch {
      return null;
    }
  }

  async eval(fn, arg) {
    await this.page.waitForLoadState();
    return this.page.evaluate(fn, arg);
  }

  async advance(ms = TICK) {
    await this.context.clock.runFor(ms);
    this.ran += ms;
  }

  note(s) {
    if (!s) return;
    const prev = this.states.at(-1);
    if (!prev || prev.state !== s.state || prev.message !== s.message) this.states.push({ state: s.state, message: s.message, clicked: s.clicked, at: s.since - OPENED });
    for (const key of ["composer", "mediaAttached", "clicked"]) if (s[key] && !(key in this.seen)) this.seen[key] = this.ran;
    this.last = s;
  }

  // Page ms from the first poll that saw `key` set to the last state change.
  since(key) {
    assert.ok(key in this.seen, `${key} was never set`);
    return this.states.at(-1).at - this.seen[key];
  }

  // Sends every attachment: its pieces, then its finish, in list order. `between(i, k)` runs
  // after piece k of attachment i.
  async push(between = async () => {}) {
    this.pushes += 1;
    for (const [i, m] of this.media.entries()) {
      for (let at = 0, k = 0; at < m.bytes.length; at += PIECE, k++) {
        const piece = m.bytes.subarray(at, at + PIECE).toString("base64");
        await this.page.evaluate(`window.__qzPoster && window.__qzPoster.receive(${i}, "${piece}")`).catch(() => {});
        await between(i, k);
      }
      await this.page.evaluate(`window.__qzPoster && window.__qzPoster.finish(${i})`).catch(() => {});
    }
  }

  // Tells the document of `boot` to press Post, as the program does once the press is on disk.
  async press(boot) {
    let answer = null;
    try {
      answer = await this.page.evaluate(pressScript(boot));
    } catch {
      // The document went before it answered.
    }
    this.presses.push({ boot, answer });
    return answer;
  }

  // Polls, pushes when the page asks (once per boot), presses Post when the page is armed (once,
  // unless the page answered that it did not press), and moves the clock one tick, until
  // `until` holds for a status or `maxMs` of page time have passed. Answers the last status.
  async run({ until = isFinal, maxMs = 240000, push = true, press = true } = {}) {
    for (let spent = 0; spent <= maxMs; spent += TICK) {
      const s = await this.status();
      this.note(s);
      if (s && until(s)) return s;
      if (push && s && this.media.length && s.composer && s.boot !== this.lastBoot) {
        this.lastBoot = s.boot;
        await this.push();
      }
      if (press && s && s.state === "armed" && this.presses.every((p) => p.answer === false)) await this.press(s.boot);
      await this.advance();
    }
    return this.last;
  }

  // Number of Post presses the fixture took in this tab, checked against the records the
  // fixture server received; answers the server's records.
  async posts(site) {
    const inPage = await this.eval(() => Number(sessionStorage.getItem("fixture:posts") || 0));
    // The record travels as a keepalive request; a loaded machine may take a while with it.
    for (let waited = 0; site.posts.length < inPage && waited < 20000; waited += 20) await new Promise((r) => setTimeout(r, 20));
    assert.equal(site.posts.length, inPage, "the server saw every post the page recorded");
    return site.posts;
  }

  async assertPosts(site, expected) {
    const posts = await this.posts(site);
    assert.equal(posts.length, expected, `posts: ${JSON.stringify(posts)}`);
    return posts;
  }

  // Ends the run `id` in this tab: the documents loaded afterwards do not run its script.
  retire(id) {
    return this.eval((key) => sessionStorage.setItem(key, "1"), `harness:retired:${id}`);
  }

  close() {
    return this.context.close();
  }
}

export async function launchPosterBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Opens the composer of `site` in a fresh context with the poster script of `options`.
// before / after: init scripts around the poster's; fixture: the site's options for the run.
export async function openPoster(browser, site, options = {}) {
  const { platform = site.platform, text = "", media = [], check = false, id = "post-test", userAgent = DESKTOP_UA, fixture = null, pressOnRequest = true } = options;
  site.reset();
  site.options = fixture;
  const context = await browser.newContext({ viewport: { width: 520, height: 860 }, userAgent });
  await context.clock.install({ time: START });
  await context.clock.pauseAt(OPENED);
  for (const content of options.before || []) await context.addInitScript({ content });
  await context.addInitScript({ content: options.script ?? posterInitScript(posterConfig({ check, id, media, platform, text, pressOnRequest })) });
  for (const content of options.after || []) await context.addInitScript({ content });
  const page = await context.newPage();
  page.on("pageerror", (err) => {
    page.__errors = (page.__errors || []).concat(String(err));
  });
  await page.goto(site.base + (options.path ?? composerPath(platform, text)), { waitUntil: "load" });
  return new Poster(context, page, media);
}

// One browser and one fixture site per network for a test file. `env.run(platform, options,
// body)` opens a run, hands it and its site to `body` and always closes it.
export function usePosterSites(hooks, platforms) {
  const env = { browser: null, sites: {} };
  hooks.before(async () => {
    env.browser = await launchPosterBrowser();
    for (const platform of platforms) env.sites[platform] = await startComposerSite(platform);
  });
  hooks.after(async () => {
    await env.browser?.close();
    for (const site of Object.values(env.sites)) await site.close();
  });
  env.run = async (platform, options, body) => {
    const poster = await openPoster(env.browser, env.sites[platform], options);
    try {
      return await body(poster, env.sites[platform]);
    } finally {
      await poster.close();
    }
  };
  return env;
}

// `actual` lies within (expected - 300, expected + 300]: the poll that saw the start of a wait
// is up to one tick late, and the tick that ends it up to one tick after the limit.
export function assertWaited(actual, expected) {
  assert.ok(actual > expected - TICK && actual <= expected + TICK, `waited ${actual} ms, expected about ${expected}`);
}

// A file of `size` bytes whose content shows where each byte came from.
export function attachment(name, type, size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 10)) & 0xff;
  return { name, type, bytes };
}

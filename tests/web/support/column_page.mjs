// Drives the column scripts in Debian's chromium: assembles each column's initialisation
// script the way the column web views do, serves fixture pages on loopback, and opens pages
// with or without requestIdleCallback (WebKitGTK has none).
import { chromium } from "playwright-core";
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.TESSALINE_SOURCE_DIR || path.resolve(here, "../../..");
export const fixturesDir = path.resolve(here, "../fixtures");
export const PLATFORMS = ["x", "threads", "facebook", "linkedin", "instagram", "tiktok"];

export function bundleFile(name) {
  return fs.readFileSync(path.join(sourceDir, "injections", name), "utf8");
}

// The column template: QZ_CONFIG (keys sorted, compact), the runtime, then the cleaner.
export function columnInitScript(platform, { css = bundleFile(`${platform}.css`), cleaner = bundleFile(`${platform}.js`) } = {}) {
  const config = JSON.stringify({ css, platform });
  return `(() => {\n"use strict";\nconst QZ_CONFIG = ${config};\n${bundleFile("common.js")}\n${cleaner}\n})();`;
}

// Runs before the column script: a page clock the test moves (the runtime reads
// performance.now), a visibility the test sets, and a count of cleaner runs.
const PAGE_CONTROLS = `(() => {
  const realNow = performance.now.bind(performance);
  let offset = 0;
  performance.now = () => realNow() + offset;
  window.__qzAdvance = (ms) => { offset += ms; };
  let hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  window.__qzSetHidden = (value) => { hidden = value; document.dispatchEvent(new Event("visibilitychange")); };
  window.__qzRuns = 0;
})();`;
const COUNT_RUNS = `window.__tessaline && window.__tessaline.register(() => { window.__qzRuns++; });`;
const NO_IDLE = `window.requestIdleCallback = undefined; window.cancelIdleCallback = undefined;`;

export function startFixtureServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const file = path.resolve(fixturesDir, "." + decodeURIComponent(url.pathname));
    // Only files inside the fixture folder are served.
    if (!file.startsWith(fixturesDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": file.endsWith(".html") ? "text/html; charset=utf-8" : "text/plain" });
    const body = fs.readFileSync(file, "utf8");
    // ?split=TEXT sends the page in two pieces, the second from TEXT on, 300 ms apart, as a
    // slow network does: the parser then stops in the middle of the page.
    const split = url.searchParams.get("split");
    const at = split ? body.indexOf(split) : -1;
    if (at < 0) {
      res.end(body);
      return;
    }
    res.write(body.slice(0, at));
    setTimeout(() => res.end(body.slice(at)), 300);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tessaline-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 420, height: 900 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens a fixture page with the column script of `platform` (or the given parts) injected at
// document start. `idle: false` removes requestIdleCallback first, as in WebKitGTK.
export async function openColumn(context, url, { platform = "x", idle = true, script, before = [], after = [] } = {}) {
  const page = await context.newPage();
  page.on("pageerror", (err) => {
    page.__errors = (page.__errors || []).concat(String(err));
  });
  if (!idle) await page.addInitScript({ content: NO_IDLE });
  await page.addInitScript({ content: PAGE_CONTROLS });
  for (const content of before) await page.addInitScript({ content });
  await page.addInitScript({ content: script || columnInitScript(platform) });
  await page.addInitScript({ content: COUNT_RUNS });
  for (const content of after) await page.addInitScript({ content });
  await page.goto(url, { waitUntil: "load" });
  return page;
}

// Waits for one more cleaner run than `since` has seen.
export async function nextRun(page, since) {
  const start = since ?? (await page.evaluate(() => window.__qzRuns));
  await page.waitForFunction((n) => window.__qzRuns > n, start, { timeout: 5000, polling: 20 });
}

// Lets the cached walk of fixed boxes expire, asks for a run and waits for it.
export async function settle(page) {
  const runs = await page.evaluate(() => {
    window.__qzAdvance(5000);
    window.__tessaline.rerun();
    return window.__qzRuns;
  });
  await nextRun(page, runs);
}

// The two ways a page can schedule: the idle callback, and the frame + timer path that
// WebKitGTK takes because it has no idle callback.
export const SCHEDULING = [
  { name: "with requestIdleCallback", idle: true },
  { name: "without requestIdleCallback", idle: false },
];

// One loopback fixture server and one browser for a test file.
export function useColumnBrowser(hooks) {
  const env = { server: null, browser: null };
  hooks.before(async () => {
    env.server = await startFixtureServer();
    env.browser = await launchBrowser();
  });
  hooks.after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// The same outside a test file: a server and a browser, and one call to close both.
export async function useColumnBrowserOnce() {
  const server = await startFixtureServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

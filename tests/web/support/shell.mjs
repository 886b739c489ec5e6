// Serves the real shell page under its real policy from a loopback server and drives it in
// Debian's chromium, with a fake core behind the page's bridge: it answers commands from
// tests/fixtures/bridge.json (or from a test's own handler), records every call with its page
// time, and sends events the way the core does.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../../..");
const frontendDir = path.join(sourceDir, "frontend");
const fixtures = path.join(sourceDir, "tests/fixtures");

export const bridgeFixture = JSON.parse(readFileSync(path.join(fixtures, "bridge.json"), "utf8"));

// A copy of a fixture exchange's answer, so a test may change it freely.
export function fixture(name) {
  const exchange = bridgeFixture.exchanges[name];
  if (!exchange) throw new Error(`no fixture exchange ${name}`);
  return structuredClone(exchange.answer);
}

// The fixture board with `n` X columns k0, k1, ... titled "Column 0", "Column 1", ...
export function boardOf(n) {
  const board = fixture("get_corkboard");
  const base = board.columns[0];
  board.columns = Array.from({ length: n }, (_, i) => ({ ...base, id: `k${i}`, profile: `k${i}`, title: `Column ${i}` }));
  return board;
}

// What the page measures for every column's viewport, as the core would be told.
export const measuredBoxes = (page) =>
  page.evaluate(() => {
    const board = document.getElementById("corkboard").getBoundingClientRect();
    return [...document.querySelectorAll("#corkboard > .column")].map((s) => {
      const r = s.querySelector('[data-role="viewport"]').getBoundingClientRect();
      return {
        id: s.dataset.id,
        x: Math.round(r.left),
        y: Math.round(r.top),
        width: Math.round(r.width),
        height: Math.round(r.height),
        visible: r.right > board.left && r.left < board.right,
      };
    });
  });

// The last reported entry per column id.
export function lastReported(core) {
  const last = new Map();
  for (const call of core.named("set_column_bounds")) for (const entry of call.args.bounds) last.set(entry.id, entry);
  return last;
}

export function fixtureArgs(name) {
  return structuredClone(bridgeFixture.exchanges[name].args);
}

export function shellPolicy() {
  const script = readFileSync(path.join(frontendDir, "src/main.js"));
  const hash = createHash("sha256").update(script).digest("base64");
  return readFileSync(path.join(fixtures, "shell_csp.txt"), "utf8").trim().replace("{script-hash}", `'sha256-${hash}'`);
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

export async function startServer() {
  const policy = shellPolicy();
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/blank") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end("<!doctype html><title>blank</title>");
      return;
    }
    const rel = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.resolve(frontendDir, rel);
    if (!file.startsWith(frontendDir + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers = { "content-type": types[path.extname(file)] || "application/octet-stream", "cache-control": "no-store" };
      if (file.endsWith(".html")) headers["content-security-policy"] = policy;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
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
  });
}

// Installed before any page script: the page's command messages and its fetch of the core's
// scheme go to the fake, and Object.prototype is frozen as in the real shell.
const pageBridge = () => {
  // As the engine's script message handler with a reply: a JSON answer as its text, a raw one as
  // base64, a failure as a rejection with an Error of the core's text.
  const postMessage = async (message) => {
    const answer = await window.__fakeCore(
      message.command,
      message.args,
      null,
      { "content-type": "application/json" },
      performance.now(),
    );
    if (answer.status !== 200) throw new Error(answer.body);
    return answer.base64 != null ? { base64: answer.base64 } : answer.body;
  };
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ tessaline: Object.freeze({ postMessage }) }) }),
  });
  const prefix = "tessaline://localhost/ipc/";
  const realFetch = window.fetch.bind(window);
  const toBase64 = (bytes) => {
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  };
  window.fetch = async (input, init = {}) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.startsWith(prefix)) return realFetch(input, init);
    const headers = {};
    new Headers(init.headers || {}).forEach((v, k) => {
      headers[k] = v;
    });
    const body = init.body;
    const text = typeof body === "string" ? body : null;
    const raw = body && typeof body !== "string" ? toBase64(new Uint8Array(body.buffer || body)) : null;
    const answer = await window.__fakeCore(url.slice(prefix.length), text, raw, headers, performance.now());
    const payload = answer.base64 != null ? Uint8Array.from(atob(answer.base64), (c) => c.charCodeAt(0)) : answer.body;
    return new Response(payload, { status: answer.status, headers: { "content-type": answer.type } });
  };
  Object.freeze(Object.prototype);
};

// Installed before any page script: each opening of the page's own message dialog is told to
// the test, which reads its text and answers it (OK, Cancel, or null to leave it to the test).
const messageWatch = () => {
  let told = false;
  new MutationObserver(async () => {
    const dialog = document.getElementById("message-dialog");
    if (!dialog || !dialog.open) {
      told = false;
      return;
    }
    if (told) return;
    told = true;
    const asking = !document.getElementById("message-cancel").hidden;
    const reply = await window.__pageMessage(document.getElementById("message-text").textContent, asking);
    if (reply === null || !dialog.open) return;
    document.getElementById(reply ? "message-ok" : "message-cancel").click();
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["open"] });
};

// An error answer: the handler throws this (or any string) to make the command fail.
export class CommandError extends Error {}

export class FakeCore {
  constructor() {
    this.calls = [];
    this.handlers = new Map();
    this.waiters = [];
    for (const exchange of Object.values(bridgeFixture.exchanges)) {
      if (this.handlers.has(exchange.command)) continue;
      this.handlers.set(exchange.command, () =>
        "answerBytes" in exchange ? { bytes: Buffer.from(exchange.answerBytes, "base64") } : structuredClone(exchange.answer),
      );
    }
  }

  // `handler(args, call)` answers a command: a JSON value, { bytes: Buffer }, or a thrown text.
  on(command, handler) {
    this.handlers.set(command, handler);
  }

  answer(command, value) {
    this.on(command, () => structuredClone(value));
  }

  fail(command, text) {
    this.on(command, () => {
      throw text;
    });
  }

  // The command's next calls wait until the returned release is called: with nothing (the
  // earlier answer follows), an answer, or a function that answers or throws.
  hold(command) {
    const previous = this.handlers.get(command);
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    this.on(command, async (args, call) => {
      call.held = true;
      const override = await gate;
      if (typeof override === "function") return override(args, call);
      return override !== undefined ? override : previous(args, call);
    });
    return (value) => release(value);
  }

  named(command) {
    return this.calls.filter((c) => c.command === command);
  }

  async handle(command, text, raw, headers, time) {
    const call = { command, args: text != null ? JSON.parse(text) : null, raw, headers, time, settled: false };
    this.calls.push(call);
    this.wake();
    const handler = this.handlers.get(command);
    let reply;
    if (!handler) {
      reply = { status: 400, type: "text/plain; charset=utf-8", body: `Command ${command} not found` };
    } else {
      try {
        const value = await handler(call.args, call);
        if (value && Buffer.isBuffer(value.bytes)) {
          reply = { status: 200, type: "application/octet-stream", base64: value.bytes.toString("base64") };
        } else {
          reply = { status: 200, type: "application/json", body: JSON.stringify(value === undefined ? null : value) };
        }
      } catch (err) {
        const message = typeof err === "string" ? err : err.message;
        reply = { status: 400, type: "text/plain; charset=utf-8", body: message };
        call.error = message;
      }
    }
    call.settled = true;
    this.wake();
    return reply;
  }

  wake() {
    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w();
  }

  // Resolves once `predicate(calls)` holds.
  async until(predicate, timeout = 5000) {
    const deadline = Date.now() + timeout;
    while (!predicate(this.calls)) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error("timed out waiting for bridge calls: " + this.calls.map((c) => c.command).join(", "));
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, Math.min(left, 50));
      });
    }
  }
}

// Registers the file's hooks: `holder.suite` is the file's shell suite while its tests run.
export function useShellSuite(options) {
  const holder = {};
  before(async () => {
    holder.suite = await shellSuite(options);
  });
  after(async () => {
    await holder.suite.close();
  });
  return holder;
}

// One browser, one page and one server per test file; each `open` loads the shell afresh with
// a fresh fake core. With `clock`, the page's time is Playwright's (`page.clock`): it flows
// until a test pauses it.
export async function shellSuite({ clock = false } = {}) {
  const server = await startServer();
  const browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  let current = null;
  page.on("pageerror", (err) => current?.errors.push(err));
  // The page draws its own messages; one of the engine's boxes is a fault every test sees.
  page.on("dialog", (dialog) => {
    current?.dialogs.push(`engine ${dialog.type()}: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  await page.exposeFunction("__pageMessage", (text, asking) => {
    if (!current) return null;
    current.dialogs.push(text);
    if (!current.answerMessages) return null;
    // A confirmation is answered from the test's queue of replies, and accepted without one.
    return asking && current.replies.length ? current.replies.shift() : true;
  });
  await page.exposeFunction("__fakeCore", (...a) => (current ? current.core.handle(...a) : new Promise(() => {})));
  await page.addInitScript(pageBridge);
  await page.addInitScript(messageWatch);
  return {
    server,
    browser,
    page,
    async close() {
      await browser.close();
      await server.close();
    },
    // Opens the shell with a fresh fake core; `setup(core)` adjusts its answers first.
    async open({ setup, viewport = { width: 1440, height: 900 }, waitForStart = true, keepStorage = false } = {}) {
      current = null;
      // A page of the shell's origin, so that an earlier test's draft can be cleared.
      await page.goto(server.url + "blank");
      if (!keepStorage) await page.evaluate(() => localStorage.clear());
      const core = new FakeCore();
      if (setup) setup(core);
      await page.setViewportSize(viewport);
      const shell = new Shell(page, core);
      current = shell;
      await page.goto(server.url);
      if (waitForStart) await shell.started();
      return shell;
    },
  };
}

export class Shell {
  constructor(page, core) {
    this.page = page;
    this.core = core;
    this.errors = [];
    this.dialogs = [];
    this.replies = []; // answers to the page's next confirmations, in order
    this.answerMessages = true; // false: the test answers the page's messages itself
  }

  // The start is over once the posts were answered, its last waiting step (or a command
  // failed), and the page had a few frames for the steps that follow.
  async started() {
    await this.core.until((calls) => calls.some((c) => c.command === "list_posts" && c.settled) || calls.some((c) => c.error));
    await this.quiet();
  }

  // Waits until every call has been answered (but those a test holds) and a few frames passed without a new one, so the
  // page's layout and its reports have caught up with each other (slow on a busy machine).
  async quiet(timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (let seen = -1; Date.now() < deadline; ) {
      await this.frames(3);
      const calls = this.core.calls;
      if (calls.length === seen && calls.every((c) => c.settled || c.held)) return;
      seen = calls.length;
    }
  }

  async frames(n = 2) {
    await this.page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
          step(count);
        }),
      n,
    );
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__tessalineEvent(n, p), [name, JSON.stringify(payload)]);
  }

  async close() {
    await this.page.mouse.up().catch(() => {});
  }
}

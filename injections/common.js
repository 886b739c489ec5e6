// Tessaline column runtime. Runs at document start in a network's page, inside the column's
// initialisation script, right after QZ_CONFIG is defined and before the network's cleaner.
// It keeps the network's style sheet in the page, runs the registered cleaners when the page
// changes, and offers `window.__tessaline`, the only way the cleaners hide anything.

// Document start runs again when a page comes back from the back-forward cache; the first
// runtime stays, and returning here also keeps the cleaner from registering a second time.
if (window.__tessaline) return;

// Helpers the network cleaners share. Each cleaner runs right after this file in the same
// initialisation script, so it sees these names; a cleaner still hides only through
// `window.__tessaline`.

// Rendered text; innerText lays the page out, so read every text before hiding anything.
const qzVisibleText = (el) => (el.innerText || "").trim();
const qzText = (el) => (el.textContent || "").trim();

// The rendered text of `el` when it is shorter than `limit` and matches `pattern`: long texts
// are never compared, so a post is never taken for a prompt.
const qzShortMatch = (el, limit, pattern) => {
  const text = qzVisibleText(el);
  return text.length < limit && pattern.test(text);
};

// Climbs at most `levels` parents from `el`, stopping below a parent for which `stop` holds.
// The body and the root are never a module's box, however shallow the heading sits.
function qzClimb(el, levels, stop) {
  let box = el;
  for (let i = 0; i < levels; i++) {
    const parent = box.parentElement;
    if (!parent || parent === document.body || parent === document.documentElement || stop(parent)) break;
    box = parent;
  }
  return box;
}

// Decides for every element first and hides afterwards: a hide between two decisions would
// make the next innerText or box measure lay the page out again. `decide` answers a reason
// or nothing.
function qzHideDecided(elements, decide) {
  const decided = Array.from(elements, (el) => [el, decide(el)]);
  for (const [el, reason] of decided) if (reason) window.__tessaline.hide(el, reason);
}

// `selector` narrowed to elements that carry no `attribute` and sit in no hidden box, for each
// alternative of a selector list (without commas inside brackets).
const qzFresh = (selector, attribute = "data-qz-hidden") =>
  selector
    .split(",")
    .map((s) => `${s.trim()}:not([${attribute}]):not([data-qz-hidden] *)`)
    .join(", ");

// Headings of `selector` whose text is at most `limit` long and matches `pattern`, outside
// hidden boxes. The text test comes first: it is the cheap one, and few headings pass it.
function qzModuleHeadings(doc, selector, limit, pattern) {
  return Array.from(doc.querySelectorAll(selector)).filter((heading) => {
    const text = qzText(heading);
    return text.length <= limit && pattern.test(text) && !heading.closest("[data-qz-hidden]");
  });
}

// The feed units of `selector` not examined yet, each marked examined now, so a unit is
// tested once. While the page is still loading, the unit the parser is filling is left for a
// later run: the rest of it, its label perhaps, has not arrived yet.
function qzTakeUnchecked(doc, selector) {
  let parsing = null;
  if (doc.readyState === "loading") {
    parsing = doc.documentElement;
    while (parsing.lastElementChild) parsing = parsing.lastElementChild;
  }
  const units = Array.from(doc.querySelectorAll(qzFresh(selector, "data-qz-checked")));
  const whole = parsing ? units.filter((unit) => !unit.contains(parsing)) : units;
  for (const unit of whole) unit.setAttribute("data-qz-checked", "1");
  return whole;
}

{
  const STYLE_ID = "tessaline-style";
  const CREDENTIAL_FIELDS = [
    'input[type="password"]',
    'input[autocomplete="username"]',
    'input[autocomplete="current-password"]',
    'input[autocomplete="new-password"]',
    'input[autocomplete="one-time-code"]',
    'input[name="session_key"]',
    'input[name="session_password"]',
  ].join(", ");
  const FIXED_SCAN_MS = 1000;
  const IDLE_TIMEOUT_MS = 250;
  // Apple's App Store, Apple's former iTunes store, Google Play, and the link domains of the
  // Branch and AppsFlyer deep-link services.
  const APP_LINKS = ["apps.apple.com", "itunes.apple.com", "play.google.com", ".app.link", ".onelink.me"]
    .map((host) => `a[href*="${host}"]`)
    .join(", ");
  const FIXED_CANDIDATES = "body *:not([data-qz-hidden]):not([data-qz-hidden] *)";

  const config = typeof QZ_CONFIG === "object" && QZ_CONFIG !== null ? QZ_CONFIG : {};
  const platform = String(config.platform || "");
  const css = String(config.css || "");

  // The page's own scripts run after this one and may replace these globals (some sites
  // polyfill requestIdleCallback with a bare timer); keep the engine's own.
  const requestIdle = typeof window.requestIdleCallback === "function" ? window.requestIdleCallback.bind(window) : null;
  const requestFrame = window.requestAnimationFrame.bind(window);
  const cancelFrame = window.cancelAnimationFrame.bind(window);
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);

  const cleaners = [];
  let scheduled = false;
  let hiddenDirty = false;
  let fixedCache = null; // { doc, at, list }

  const isElement = (node) => node != null && node.nodeType === 1;
  const positionOf = (el) => el.ownerDocument.defaultView.getComputedStyle(el).position;
  const isFixed = (el) => {
    const position = positionOf(el);
    return position === "fixed" || position === "sticky";
  };

  function holdsCredentials(el) {
    return isElement(el) && (el.matches(CREDENTIAL_FIELDS) || el.querySelector(CREDENTIAL_FIELDS) !== null);
  }

  function hide(el, reason) {
    if (!isElement(el) || el.hasAttribute("data-qz-hidden") || holdsCredentials(el)) return false;
    el.setAttribute("data-qz-hidden", reason ? String(reason) : "1");
    el.style.setProperty("display", "none", "important");
    return true;
  }

  function hideAll(selector, reason) {
    let count = 0;
    for (const el of document.querySelectorAll(selector)) if (hide(el, reason)) count++;
    return count;
  }

  function fixedAncestor(el) {
    if (!isElement(el)) return null;
    const doc = el.ownerDocument;
    for (let node = el; node && node !== doc.body && node !== doc.documentElement; node = node.parentElement) {
      if (isFixed(node)) return node;
    }
    return null;
  }

  // Computing every element's style is the costly part of a run, so one walk serves every
  // call for FIXED_SCAN_MS; a box that appears meanwhile is found by the next walk.
  function fixedBoxes(doc) {
    doc = doc || document;
    const now = performance.now();
    if (fixedCache && fixedCache.doc === doc && now - fixedCache.at < FIXED_SCAN_MS) return fixedCache.list;
    const list = [];
    if (doc.body) for (const el of doc.body.querySelectorAll(FIXED_CANDIDATES)) if (isFixed(el)) list.push(el);
    fixedCache = { doc, at: now, list: Object.freeze(list) };
    return fixedCache.list;
  }

  function hideAppStoreBanners(scope) {
    const root = scope || document;
    const doc = root.ownerDocument || root;
    for (const link of root.querySelectorAll(APP_LINKS)) {
      const box = fixedAncestor(link);
      if (box && box !== doc.documentElement && box !== doc.body) hide(box, "appstore-banner");
    }
  }

  function inspect() {
    const rows = [];
    if (!document.body) return rows;
    for (const el of document.body.querySelectorAll("*")) {
      if (!isFixed(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      rows.push({
        tag: el.localName,
        role: el.getAttribute("role") || "",
        label: el.getAttribute("aria-label") || "",
        testid: el.getAttribute("data-testid") || "",
        cls: String(el.getAttribute("class") || "").slice(0, 60),
        box: `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`,
        hidden: el.getAttribute("data-qz-hidden") || "",
      });
    }
    console.table(rows);
    return rows;
  }

  function ensureStyle() {
    const root = document.documentElement;
    if (!root) return false;
    if (!document.getElementById(STYLE_ID)) {
      const style = document.createElement("style");
      style.id = STYLE_ID;
      style.textContent = css;
      (document.head || root).appendChild(style);
    }
    root.classList.add("tessaline", "qz-" + platform);
    return true;
  }

  function runCleaners() {
    scheduled = false;
    // A column out of view keeps changing; it is cleaned once when it is shown again.
    if (document.hidden) {
      hiddenDirty = true;
      return;
    }
    // A run still pending when the page is shown can land before "visibilitychange" does
    // (WebKitGTK); it covers what changed meanwhile, so the event adds no second run.
    hiddenDirty = false;
    ensureStyle();
    for (const cleaner of cleaners) {
      try {
        cleaner(document);
      } catch (err) {
        console.warn("[tessaline] cleaner failed:", err);
      }
    }
  }

  // Any number of changes collapse into one run. The idle callback gives at most one run per
  // idle period, at most IDLE_TIMEOUT_MS late. Without it (WebKitGTK) the run follows the next
  // animation frame as the first task after it, which is where an idle period begins: the
  // frame has laid the page out, so the cleaners' reads of text and boxes cost no extra
  // layout, and there is still at most one run per frame. The timer bounds the wait the same
  // way when no frame comes, as in a view placed out of sight.
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    if (requestIdle) {
      requestIdle(runCleaners, { timeout: IDLE_TIMEOUT_MS });
      return;
    }
    let frame = 0;
    let timer = 0;
    const run = () => {
      cancelFrame(frame);
      clearTimer(timer);
      runCleaners();
    };
    frame = requestFrame(() => {
      clearTimer(timer);
      timer = setTimer(run, 0);
    });
    timer = setTimer(run, IDLE_TIMEOUT_MS);
  }

  function register(cleaner) {
    if (typeof cleaner === "function") cleaners.push(cleaner);
    schedule();
  }

  // The paste listener sits on the window in the capturing phase and is added before any of
  // the site's scripts exist, so it is the first listener of the whole event path. Stopping
  // the event there keeps every site listener (window, document or field, capturing or
  // bubbling) from seeing a paste into a login field, so none can cancel it and desktop
  // password managers keep working. The event itself is not cancelled: the browser still
  // inserts the text. The same goes for the paste's "beforeinput", which can cancel too.
  function protectPaste() {
    const guard = (event) => {
      if (event.type === "beforeinput" && event.inputType !== "insertFromPaste") return;
      const path = typeof event.composedPath === "function" ? event.composedPath() : [];
      const target = path.length ? path[0] : event.target;
      if (isElement(target) && target.localName === "input" && target.matches(CREDENTIAL_FIELDS)) {
        event.stopImmediatePropagation();
      }
    };
    window.addEventListener("paste", guard, true);
    window.addEventListener("beforeinput", guard, true);
  }

  function start() {
    if (!ensureStyle()) {
      const waiter = new MutationObserver(() => {
        if (!ensureStyle()) return;
        waiter.disconnect();
        start();
      });
      waiter.observe(document, { childList: true });
      return;
    }
    new MutationObserver(schedule).observe(document.documentElement, { childList: true, subtree: true });
    document.addEventListener("visibilitychange", () => {
      if (!document.hidden && hiddenDirty) {
        hiddenDirty = false;
        schedule();
      }
    });
    document.addEventListener("DOMContentLoaded", schedule, { once: true });
    window.addEventListener("load", schedule, { once: true });
    // Single-page sites change their route without loading a document; this is how the
    // cleaners see the new route.
    for (const name of ["pushState", "replaceState"]) {
      const original = history[name];
      if (typeof original !== "function") continue;
      history[name] = function (...args) {
        const result = original.apply(this, args);
        schedule();
        return result;
      };
    }
    window.addEventListener("popstate", schedule);
    schedule();
  }

  const runtime = Object.freeze({
    platform,
    hide,
    hideAll,
    fixedAncestor,
    fixedBoxes,
    hideAppStoreBanners,
    holdsCredentials,
    inspect,
    register,
    rerun: schedule,
  });
  Object.defineProperty(window, "__tessaline", { value: runtime, enumerable: false, writable: false, configurable: false });

  cleaners.push(hideAppStoreBanners);
  protectPaste();
  start();
}

import { api, errorText, invoke, listen } from "./api.js";
import { ColumnStrip } from "./columns.js";
import { ComposeDialog } from "./compose/compose.js";
import { targetKey } from "./compose/limits.js";
import { PostsDialog } from "./compose/posts.js";
import { RemoveColumnDialog } from "./confirm.js";
import { CorkboardNav } from "./corkboardnav.js";
import { AddColumnDialog } from "./dialog.js";
import { LayoutSync } from "./layout.js";
import { SaveBar } from "./savebar.js";
import { Messages } from "./messages.js";
import { checkedAgo, UpdateBar } from "./update.js";

// The page exposes its bridge for checks from the outside (tests, devtools).
window.tessaline = Object.freeze({ invoke, listen });
document.documentElement.dataset.ready = "true";

const $ = (id) => document.getElementById(id);

// ---- The ad-blocking toggle ----

function adblockText(status) {
  const lists = (status.lists || []).join(" + ");
  if (!status.supported) {
    return "Ad & tracker blocking is not available on this platform (WebView2 has no content-blocker API). Columns load unfiltered.";
  }
  if (!status.enabled) return `Ad & tracker blocking is off (${lists}). Click to turn on; columns reload.`;
  switch (status.state) {
    case "compiling":
      return `Compiling ${lists}… columns load once the rules are ready.`;
    case "ready":
      return `Ad & tracker blocking is on: ${Number(status.rules).toLocaleString()} rules from ${lists}. Click to turn off; columns reload.`;
    case "failed":
      return `Ad blocking failed: ${status.message || "unknown error"}. Columns load unfiltered; click to retry.`;
    default:
      return `Ad & tracker blocking (${lists}).`;
  }
}

// The rules time is in seconds; its line counts hours up to one day.
const RULES_AGO = { daysFromHours: 24, days: "d" };

function rulesText(rules) {
  if (!rules) return "";
  const source = rules.source === "remote" ? `update ${rules.generated}` : "built in";
  let text = `Site rules v${rules.version} (${source})`;
  if (!rules.url) return text + "; updates off.";
  if (rules.error) text += `; last check failed: ${rules.error}`;
  else if (rules.checkedAt != null) text += `; checked ${checkedAgo(rules.checkedAt * 1000, Date.now(), RULES_AGO)}`;
  const stale = rules.staleColumns || 0;
  if (stale > 0) text += `. ${stale} column${stale === 1 ? "" : "s"} on older rules: reload to update.`;
  else text += ".";
  return text;
}

const adblockButton = $("toggle-adblock");
let lastAdblock = null;
let lastRules = null;

function showAdblock(status) {
  if (!status) return;
  lastAdblock = status;
  const b = adblockButton;
  b.setAttribute("aria-pressed", String(status.enabled));
  b.classList.toggle("is-active", status.enabled && status.state === "ready");
  b.classList.toggle("is-busy", status.enabled && status.state === "compiling");
  b.classList.toggle("is-failed", status.supported && status.enabled && status.state === "failed");
  b.disabled = !status.supported || (status.enabled && status.state === "compiling");
  b.title = adblockText(status) + "\n" + rulesText(lastRules);
}

async function toggleAdblock() {
  if (!lastAdblock) return;
  adblockButton.disabled = true;
  try {
    showAdblock(await api.setAdblock(!lastAdblock.enabled));
  } catch (err) {
    console.error("toggling adblock failed", err);
    adblockButton.disabled = false;
  }
}

// ---- Column width ----

let layout = null;
let committedWidth = null;

function applyColumnWidth(width, save) {
  document.documentElement.style.setProperty("--column-width", `${width}px`);
  $("column-width-value").textContent = String(width);
  layout?.schedule();
  if (save) api.setColumnWidth(width).catch(() => {});
}

// One column and one gap.
const scrollStep = () => Number($("column-width").value) + 8;

// How long the slider's keys must rest before their width is committed. A held key repeats
// sooner than this, so holding one commits once too.
const KEYS_SETTLE_MS = 700;

// The width follows the slider at once; `commit` (save, and reload the columns) runs when the
// mouse lets go. Each key press on a range input fires a change of its own, so after keys it
// runs once they have rested.
function wireWidthSlider(slider, commit) {
  let keyed = false;
  let settle = 0;
  const cancel = () => {
    clearTimeout(settle);
    settle = 0;
  };
  const commitLater = () => {
    cancel();
    settle = setTimeout(() => {
      settle = 0;
      commit();
    }, KEYS_SETTLE_MS);
  };
  slider.addEventListener("keydown", () => {
    keyed = true;
  });
  slider.addEventListener("keyup", () => {
    if (settle) commitLater();
  });
  slider.addEventListener("pointerdown", () => {
    keyed = false;
  });
  slider.addEventListener("input", () => applyColumnWidth(Number(slider.value), false));
  slider.addEventListener("change", () => {
    if (keyed) {
      commitLater();
      return;
    }
    cancel();
    commit();
  });
}

// ---- Wiring ----

function isTextTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea, [contenteditable]:not([contenteditable='false'])")) return true;
  const input = target.closest("input");
  return !!input && !["range", "checkbox", "radio", "file"].includes(input.type);
}

// In a text field or on a selection of text, the page's own keys and menu act.
function onTextOrSelection(target) {
  const selection = window.getSelection();
  return isTextTarget(target) || (!!selection && !selection.isCollapsed);
}

// The window's shortcuts, by name. The window hands the page those typed while a column has
// the keyboard (its own web view gets them first), so they work whatever has the focus.
function shortcutOf(event) {
  if (event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
    if (event.key === "ArrowLeft") return "scroll-left";
    if (event.key === "ArrowRight") return "scroll-right";
  }
  if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === "n") {
    return event.shiftKey ? "compose" : "add-column";
  }
  return null;
}

function wireShortcuts(corkboard, addDialog, compose) {
  const run = (name) => {
    if (name === "scroll-left") corkboard.scrollBy({ left: -scrollStep(), behavior: "smooth" });
    if (name === "scroll-right") corkboard.scrollBy({ left: scrollStep(), behavior: "smooth" });
    if (name === "compose") compose.open();
    if (name === "add-column") addDialog.open();
  };
  window.addEventListener("keydown", (event) => {
    const name = shortcutOf(event);
    // Where the page uses Shift+Left/Right itself, in a text field or to extend a selection,
    // they are its own and the board stays still.
    if (name?.startsWith("scroll-") && onTextOrSelection(event.target)) return;
    run(name);
  });
  listen("corkboard://shortcut", (payload) => run(payload?.shortcut));
  document.addEventListener("contextmenu", (event) => {
    if (onTextOrSelection(event.target)) return;
    event.preventDefault();
  });
}

// Reopens a stored post in the compose dialog, to post it again or, for "edit", to replace it.
// Its attachments are copied, so that the new post owns files of its own.
async function repost(compose, messages, post, kind) {
  let media = [];
  if ((post.media || []).length > 0 && !post.mediaPruned) {
    try {
      media = await api.copyMedia(post.media);
    } catch (err) {
      await messages.alert("The attachments could not be carried over:\n" + errorText(err));
    }
  }
  const variants = Object.fromEntries(post.results.filter((r) => r.text != null).map((r) => [targetKey(r.target), r.text]));
  const edit = kind === "edit";
  await compose.open({
    text: post.text,
    targets: post.results.map((r) => r.target),
    variants,
    media,
    scheduledAt: edit ? post.scheduledAt : null,
    replaces: edit ? post.id : null,
  });
}

function showFatal(err) {
  console.error("Tessaline failed to start", err);
  const pre = document.createElement("pre");
  pre.className = "fatal";
  pre.textContent = "Tessaline failed to start:\n" + errorText(err);
  // Below the top bar, whose height follows the window's width.
  pre.style.top = `${$("topbar").getBoundingClientRect().bottom}px`;
  document.body.append(pre);
}

async function start() {
  // First, so that a save that fails while the rest starts is shown too.
  const saveBar = new SaveBar();
  api.onSaveFailed((failure) => saveBar.show(failure));
  const corkboard = $("corkboard");
  layout = new LayoutSync(corkboard, api);
  const messages = new Messages({ api, layout });
  const confirm = new RemoveColumnDialog({ api, layout });
  const strip = new ColumnStrip({
    corkboard,
    empty: $("corkboard-empty"),
    template: $("column-template"),
    layout,
    api,
    confirm,
  });
  const addDialog = new AddColumnDialog(
    async (req) => {
      strip.add(await api.addColumn(req));
    },
    { api, layout, messages },
  );

  const [board, platforms] = await Promise.all([api.getCorkboard(), api.listPlatforms()]);
  strip.setPlatforms(platforms);
  addDialog.setPlatforms(platforms);
  applyColumnWidth(board.columnWidth, false);
  strip.setColumns(board.columns);

  await api.onPageLoad((load) => {
    strip.updatePageState(load.id, load.url, load.state);
    if (load.state === "started") {
      layout.invalidate();
      layout.schedule();
    }
  });

  const [adblock, rules] = await Promise.all([api.getAdblock(), api.getRules()]);
  lastRules = rules;
  showAdblock(adblock);
  await api.onAdblock(showAdblock);
  await api.onRules((status) => {
    lastRules = status;
    showAdblock(lastAdblock);
  });
  adblockButton.addEventListener("click", toggleAdblock);

  await new UpdateBar({ api }).load();

  const columns = () => strip.list();
  const compose = new ComposeDialog({ api, layout, messages, platforms, columns });
  const posts = new PostsDialog({
    api,
    layout,
    messages,
    platforms,
    columns,
    repost: (post, kind) => repost(compose, messages, post, kind),
    openColumn: (target) => {
      const column = columns().find((c) => c.platform === target.platform && c.profile === target.profile);
      if (column) strip.section(column.id)?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "start" });
    },
  });
  // Followed before the list is asked for, so that no change falls between the two.
  await api.onPostUpdate((payload) => posts.apply(payload));
  await posts.load();

  $("open-compose").addEventListener("click", () => compose.open());
  $("open-scheduled").addEventListener("click", () => posts.open());
  $("add-column").addEventListener("click", () => addDialog.open());

  const slider = $("column-width");
  slider.value = String(board.columnWidth);
  committedWidth = board.columnWidth;
  wireWidthSlider(slider, () => {
    const width = Number(slider.value);
    applyColumnWidth(width, true);
    if (width !== committedWidth) {
      committedWidth = width;
      strip.reloadAll();
    }
  });
  const nav = new CorkboardNav({
    corkboard,
    nav: $("corkboardnav"),
    scrollStep,
    reorder: (ids) => strip.reorder(ids),
  });

  $("topbar").addEventListener("wheel", (event) => {
    if (Math.abs(event.deltaY) > Math.abs(event.deltaX)) nav.scrollByWheel(event.deltaY);
  });
  wireShortcuts(corkboard, addDialog, compose);
  corkboard.addEventListener("scroll", () => layout.schedule(), { passive: true });
  layout.invalidate();
  layout.flush();
}

start().catch(showFatal);

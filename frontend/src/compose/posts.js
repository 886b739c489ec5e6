import { errorText } from "../api.js";
import { steadyClicks } from "../steady_clicks.js";
import { formatSize, kindLabel, targetKey, targetOptions } from "./limits.js";
import { WindowedList } from "./windowed_list.js";

const FILTERS = Object.freeze({
  all: { shows: () => true, empty: "Nothing queued or sent yet." },
  queued: { shows: (p) => p.status === "pending" || p.status === "posting", empty: "Nothing waiting to go out." },
  sent: { shows: (p) => p.status === "done", empty: "Nothing has gone out yet." },
  failed: { shows: (p) => p.status === "failed", empty: "No failures." },
});

const STATE_WORDS = Object.freeze({ pending: "queued", posting: "posting…", posted: "✓ posted" });
const CHECK_WORDS = Object.freeze({ ok: "✓ reachable", failed: "✕ problem" });
const CHECK_STATES = Object.freeze({ ok: "posted", failed: "failed" });

const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
const clock = (d) => d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
const startOfDay = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// "today 14:05", "tomorrow 9:00", "Mar 3, 14:05", or a day of another year without the time.
export function friendlyTime(ms, now = new Date()) {
  const d = new Date(ms);
  const days = Math.round((startOfDay(d) - startOfDay(now)) / 86400000);
  if (days === 0) return `today ${clock(d)}`;
  if (days === -1) return `yesterday ${clock(d)}`;
  if (days === 1) return `tomorrow ${clock(d)}`;
  if (d.getFullYear() === now.getFullYear()) return `${d.toLocaleDateString([], { month: "short", day: "numeric" })}, ${clock(d)}`;
  return d.toLocaleDateString([], { day: "numeric", month: "short", year: "numeric" });
}

function summary(post, networkName) {
  const n = post.results.length;
  const count = (state) => post.results.filter((r) => r.state === state).length;
  switch (post.status) {
    case "done":
      return n === 1 ? `posted to ${networkName(post.results[0].target.platform)}` : `${n} targets`;
    case "failed":
      return `${count("failed")} of ${n} failed`;
    case "posting":
      return `sending… ${count("posted")} of ${n} done`;
    case "cancelled":
      return `${plural(n, "target")}, not sent`;
    default:
      return plural(n, "target");
  }
}

function cell(tag, className, text) {
  const el = document.createElement(tag);
  el.className = className;
  if (text) el.textContent = text;
  return el;
}

// The queue and history of posts, and the dry run of every target. The page's copy of the posts
// follows the core's events, so the Posts button's pill is current even while this is closed.
export class PostsDialog {
  constructor({ api, layout, messages, platforms, columns, repost, openColumn }) {
    this.api = api;
    this.layout = layout;
    this.messages = messages;
    this.platforms = new Map(platforms.map((p) => [p.id, p]));
    this.platformList = platforms;
    this.columns = columns;
    this.repost = repost;
    this.openColumn = openColumn;
    this.posts = new Map();
    this.loads = new Set(); // for each load on its way, the events that came meanwhile
    this.filter = "all";
    this.expanded = new Set();
    this.checks = new Map(); // target key -> the last TargetCheck
    this.opening = false;
    // The post being retried: its card is brought into view once it is queued again.
    this.follow = null;

    const $ = (id) => document.getElementById(id);
    this.dialog = $("scheduled-dialog");
    this.pill = $("scheduled-count");
    this.list = $("posts-list");
    this.filters = $("posts-filters");
    this.checkList = $("posts-checks");
    this.checkButton = $("posts-check");
    this.clearButton = $("posts-clear");
    this.template = $("post-template");
    this.options = new Map(); // target key -> option, for the cards drawn in this render
    this.view = new WindowedList(this.list, { key: (post) => post.id, draw: (post) => this.card(post, this.options) });
    // Cards move up into a deleted one's place and change their buttons with their state.
    steadyClicks(this.dialog);

    $("scheduled-close").addEventListener("click", () => this.dialog.close());
    this.filters.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-filter]");
      if (!button) return;
      this.filter = button.dataset.filter;
      this.view.rewind();
      this.render();
    });
    this.list.addEventListener("click", (event) => this.onListClick(event));
    this.checkButton.addEventListener("click", () => this.checkTargets());
    this.clearButton.addEventListener("click", () => this.clearHistory());
    api.onTargetCheck((check) => {
      this.checks.set(targetKey(check.target), check);
      this.renderChecks();
    });
  }

  networkName(platform) {
    return this.platforms.get(platform)?.name || platform;
  }

  // Events that come while the list is on its way may be newer than it: they are applied again
  // over it, in the order they came.
  async load() {
    const missed = [];
    this.loads.add(missed);
    let posts;
    try {
      posts = await this.api.listPosts();
    } finally {
      this.loads.delete(missed);
    }
    this.posts = new Map(posts.map((p) => [p.id, p]));
    for (const payload of missed) this.change(payload);
    this.render();
  }

  apply(payload) {
    for (const missed of this.loads) missed.push(payload);
    this.change(payload);
    this.render();
    if (payload.id === this.follow && payload.status === "pending") {
      this.follow = null;
      if (this.dialog.open) this.view.reveal(payload.id);
    }
  }

  change(payload) {
    if ("deleted" in payload) {
      this.posts.delete(payload.id);
      this.expanded.delete(payload.id);
    } else {
      this.posts.set(payload.id, payload);
    }
  }

  // Shows the page's copy: loaded once the events were followed, and kept by them, it is the
  // stored list. Loading it again would cost a long list a second and twice its memory.
  async open() {
    if (this.dialog.open || this.opening) return;
    this.opening = true;
    try {
      await this.layout.showWithColumnsHidden(this.dialog, () => this.dialog.showModal());
      this.render();
    } finally {
      this.opening = false;
    }
  }

  // Runs `hook` once the dialog has closed, so that nothing it opens lands under this one.
  closeThen(hook) {
    this.dialog.addEventListener("close", hook, { once: true });
    this.dialog.close();
  }

  // ---- Rendering ----

  render() {
    const posts = [...this.posts.values()].sort((a, b) => b.scheduledAt - a.scheduledAt);
    const counts = Object.fromEntries(Object.entries(FILTERS).map(([name, f]) => [name, posts.filter(f.shows).length]));
    if (counts.failed > 0) {
      this.pill.textContent = `${counts.failed} failed`;
    } else {
      this.pill.textContent = String(counts.queued);
    }
    this.pill.classList.toggle("pill--danger", counts.failed > 0);
    this.pill.hidden = counts.failed === 0 && counts.queued === 0;
    if (!this.dialog.open) return;

    for (const button of this.filters.querySelectorAll("button[data-filter]")) {
      const active = button.dataset.filter === this.filter;
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-pressed", String(active));
      button.querySelector(".filter__count").textContent = String(counts[button.dataset.filter] ?? 0);
    }
    const filter = FILTERS[this.filter] || FILTERS.all;
    const shown = posts.filter(filter.shows);
    this.options = new Map(targetOptions(this.columns(), this.platformList).map((o) => [o.key, o]));
    this.view.show(shown);
    if (shown.length === 0) this.list.replaceChildren(cell("p", "posts__empty", filter.empty));
  }

  card(post, options) {
    const card = this.template.content.firstElementChild.cloneNode(true);
    const part = (role) => card.querySelector(`[data-role="${role}"]`);
    card.dataset.id = post.id;
    card.classList.toggle("is-expanded", this.expanded.has(post.id));

    const status = part("status");
    status.textContent = post.status === "done" ? "sent" : post.status;
    status.dataset.status = post.status;
    part("summary").textContent = summary(post, (p) => this.networkName(p));
    const time = part("time");
    const at = new Date(post.scheduledAt);
    time.dateTime = at.toISOString();
    time.title = at.toLocaleString();
    time.textContent = (post.status === "pending" ? "scheduled for " : "") + friendlyTime(post.scheduledAt);
    part("text").textContent = post.text || "(no text)";

    const media = (post.media || []).map((a) =>
      cell("li", "post__attachment", `📎 ${a.name} · ${kindLabel(a.kind)} · ${formatSize(a.size)}`),
    );
    if (post.mediaPruned && media.length > 0) media.push(cell("li", "post__pruned", "files removed after 30 days"));
    part("media").replaceChildren(...media);

    const shows = {
      cancel: post.status === "pending",
      edit: post.status === "pending",
      retry: post.status === "failed" || post.status === "cancelled",
      delete: post.status !== "posting",
      again: post.status !== "posting" && post.status !== "pending",
    };
    for (const button of card.querySelectorAll(".post__actions button[data-action]")) {
      button.hidden = !shows[button.dataset.action];
    }
    const cancelled = post.status === "cancelled";
    part("targets").replaceChildren(...post.results.map((result, index) => this.targetRow(result, index, options, cancelled)));
    return card;
  }

  targetRow(result, index, options, cancelled) {
    const key = targetKey(result.target);
    const option = options.get(key);
    const info = this.platforms.get(result.target.platform);
    const name = this.networkName(result.target.platform);
    const row = document.createElement("div");
    row.className = "target-row";
    row.dataset.state = result.state;
    row.dataset.target = key;
    row.dataset.index = String(index);
    row.style.setProperty("--accent", info ? info.accent : "var(--text-muted)");

    const uncertain = result.state === "failed" && result.uncertain;
    let word = STATE_WORDS[result.state] || result.state;
    if (result.state === "failed") word = uncertain ? "? unconfirmed" : "✕ failed";
    // The targets of a cancelled post wait for nothing.
    if (result.state === "pending" && cancelled) word = "not sent";
    const finished = cell("time", "target-row__time");
    if (result.finishedAt != null) {
      const at = new Date(result.finishedAt);
      finished.dateTime = at.toISOString();
      finished.title = at.toLocaleString();
      finished.textContent = clock(at);
    }
    const open = cell("button", "btn target-row__open", "open column");
    open.type = "button";
    open.dataset.action = "open";
    if (option) {
      open.title = `Scroll to the ${name} column`;
    } else {
      open.disabled = true;
      open.title = "That column is no longer on the corkboard";
    }
    row.append(
      cell("span", "target-row__name", name),
      cell("span", "target-row__meta", option ? option.meta : "column removed"),
      cell("span", "target-row__state", word),
      finished,
      open,
    );
    if (result.text != null) row.append(cell("div", "target-row__text", result.text));
    if (uncertain) {
      row.append(
        cell(
          "div",
          "target-row__note",
          `Post was pressed but the site did not confirm (${result.message}). It may be there — check the column before retrying.`,
        ),
      );
    } else if (result.state === "failed" && result.message) {
      row.append(cell("div", "target-row__message", result.message));
    } else if (result.state !== "failed" && (result.message || "").includes("(sent late)")) {
      row.append(cell("div", "target-row__message", "sent late — Tessaline was not running at the scheduled time"));
    }
    return row;
  }

  // ---- Actions ----

  onListClick(event) {
    const card = event.target.closest(".post");
    const post = card && this.posts.get(card.dataset.id);
    if (!post) return;
    const button = event.target.closest("button[data-action]");
    if (!button) {
      const text = event.target.closest('[data-role="text"]');
      const selection = window.getSelection();
      if (text && (!selection || selection.isCollapsed)) {
        if (this.expanded.has(post.id)) this.expanded.delete(post.id);
        else this.expanded.add(post.id);
        card.classList.toggle("is-expanded", this.expanded.has(post.id));
        this.view.update();
      }
      return;
    }
    const action = button.dataset.action;
    if (action === "open") {
      const result = post.results[Number(button.closest(".target-row").dataset.index)];
      if (result) this.closeThen(() => this.openColumn(result.target));
    } else if (action === "again" || action === "edit") {
      this.closeThen(() => this.repost(post, action));
    } else if (action === "cancel") {
      this.api.cancelPost(post.id).catch((err) => this.messages.alert(errorText(err)));
    } else if (action === "delete") {
      this.api.deletePost(post.id).catch((err) => this.messages.alert(errorText(err)));
    } else if (action === "retry") {
      this.retry(post);
    }
  }

  async retry(post) {
    const unsure = post.results.filter((r) => r.state === "failed" && r.uncertain);
    if (unsure.length > 0) {
      const names = unsure.map((r) => this.networkName(r.target.platform)).join(", ");
      const question =
        `${names}: Post was pressed but the site did not confirm. The post may already be there — check the column first.` +
        "\n\nRetry anyway? (It would be posted twice if it did go out.)";
      if (!(await this.messages.confirm(question))) return;
    }
    this.follow = post.id;
    try {
      await this.api.retryPost(post.id);
    } catch (err) {
      this.follow = null;
      this.messages.alert(errorText(err));
    }
  }

  async clearHistory() {
    const n = [...this.posts.values()].filter((p) => p.status !== "pending" && p.status !== "posting").length;
    if (n === 0) {
      this.messages.alert("Nothing to clear: only queued posts, which stay until they go out or are cancelled.");
      return;
    }
    const question = `Remove ${n} sent, failed or cancelled post${n === 1 ? "" : "s"} and their attachments? Queued posts stay.`;
    if (!(await this.messages.confirm(question))) return;
    this.clearButton.disabled = true;
    try {
      await this.api.clearHistory();
      await this.load();
    } catch (err) {
      this.messages.alert(errorText(err));
    } finally {
      this.clearButton.disabled = false;
    }
  }

  // ---- Checking every target's composer ----

  async checkTargets() {
    const options = targetOptions(this.columns(), this.platformList);
    if (options.length === 0) {
      this.messages.alert("No columns to check — add a column and log in first.");
      return;
    }
    this.checkButton.disabled = true;
    this.checks = new Map(options.map((o) => [o.key, { target: o.target, state: "checking", message: "waiting…" }]));
    this.renderChecks();
    try {
      await this.api.checkTargets(options.map((o) => o.target));
    } catch (err) {
      this.messages.alert(errorText(err));
    } finally {
      this.checkButton.disabled = false;
      this.renderChecks();
    }
  }

  renderChecks() {
    this.checkList.hidden = this.checks.size === 0;
    if (this.checks.size === 0) {
      this.checkList.replaceChildren();
      return;
    }
    const options = new Map(targetOptions(this.columns(), this.platformList).map((o) => [o.key, o]));
    const running = [...this.checks.values()].some((c) => c.state === "checking");
    const hint = running
      ? "Opening each column's composer in the background and stopping before Post. About a minute per column at most."
      : "Nothing was posted. A problem here means that column would fail a real post: log in again, or the site changed and the recipe needs updating.";
    const rows = [...this.checks].map(([key, check]) => {
      const row = document.createElement("div");
      row.className = "target-row";
      row.dataset.state = CHECK_STATES[check.state] || "posting";
      row.dataset.target = key;
      const info = this.platforms.get(check.target.platform);
      row.style.setProperty("--accent", info ? info.accent : "var(--text-muted)");
      row.append(
        cell("span", "target-row__name", this.networkName(check.target.platform)),
        cell("span", "target-row__meta", options.get(key)?.meta || ""),
        cell("span", "target-row__state", CHECK_WORDS[check.state] || "checking…"),
        cell("span", "target-row__time"),
        cell("span", "target-row__open"),
        cell("div", "target-row__message", check.message),
      );
      return row;
    });
    this.checkList.replaceChildren(cell("p", "checks__hint", hint), ...rows);
  }
}

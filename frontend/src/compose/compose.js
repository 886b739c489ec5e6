import { errorText } from "../api.js";
import { AttachmentList } from "./attachments.js";
import { codePoints, formatSize, optionProblem, targetKey, targetOptions } from "./limits.js";

// Where an unfinished post waits between openings (attachments are never part of it).
export const DRAFT_KEY = "tessaline.compose.draft";
const MINUTE = 60000;
// How the core begins its refusal of an edit whose original has left the queue.
const ORIGINAL_LEFT_QUEUE = "the original post ";

const pad = (n) => String(n).padStart(2, "0");

// Unix milliseconds as the schedule field writes a local time: 2026-03-09T08:05.
export function localDateTime(ms) {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A local date-time text as Unix milliseconds; NaN when it does not read as a date.
export const readLocalDateTime = (text) => (text ? new Date(text).getTime() : NaN);

const carriesFiles = (event) => !!event.dataTransfer && [...event.dataTransfer.types].includes("Files");
const isEditable = (target) => target instanceof Element && !!target.closest("textarea, input, [contenteditable]");

// Where a post is written once for several columns' accounts, at once or for later.
export class ComposeDialog {
  constructor({ api, layout, messages, platforms, columns }) {
    this.api = api;
    this.layout = layout;
    this.messages = messages;
    this.platforms = platforms;
    this.columns = columns;
    this.options = [];
    this.chips = new Map(); // target key -> { chip, box, toggle, area }
    this.variants = new Map(); // target key -> that target's own text as typed
    this.replaces = null;
    this.dragDepth = 0;
    this.opening = false;
    this.sending = false;
    // A fresh dialog is calm: a problem turns red only once the user has acted on what has it,
    // through the main text or the attachments (every target) or one target's box or text.
    this.touchedAll = false;
    this.touched = new Set(); // target keys

    const $ = (id) => document.getElementById(id);
    this.dialog = $("compose-dialog");
    this.form = $("compose-form");
    this.text = $("compose-text");
    this.counter = $("compose-counter");
    this.hint = $("compose-media-hint");
    this.targets = $("compose-targets");
    this.legend = this.targets.querySelector("legend");
    this.when = $("compose-when");
    this.now = $("compose-now");
    this.schedule = $("compose-schedule");
    this.dropzone = $("compose-dropzone");
    this.attachmentsBox = $("compose-attachments");
    this.media = new AttachmentList({
      api,
      messages,
      onChange: () => this.refresh(),
      onPick: () => {
        this.touchedAll = true;
      },
    });

    // The schedule field has a minimum; the browser's own checks must not stand in front of
    // "Post now", which ignores the field.
    this.form.noValidate = true;
    const changed = () => {
      this.refresh();
      this.saveDraft();
    };
    this.text.addEventListener("input", () => {
      this.touchedAll = true;
      changed();
    });
    this.when.addEventListener("input", changed);
    this.when.addEventListener("change", changed);
    this.text.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !this.now.disabled) {
        event.preventDefault();
        this.submit(false);
      }
    });
    this.targets.addEventListener("change", (event) => {
      if (event.target.name !== "target") return;
      // Picking a target shows what it lacks; leaving one out is no reason for red.
      if (event.target.checked) this.touched.add(event.target.closest(".target").dataset.key);
      changed();
    });
    this.targets.addEventListener("input", (event) => {
      const key = event.target.dataset.variantFor;
      if (key === undefined) return;
      this.variants.set(key, event.target.value);
      this.touched.add(key);
      changed();
    });
    // Only the listed ways post. Enter on a check box would submit the form by itself, and
    // Enter in the schedule field would post at once, dropping the time just typed there.
    this.form.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || !(event.target instanceof HTMLInputElement)) return;
      event.preventDefault();
      if (event.target === this.when) this.submit(this.when.value !== "" || this.when.validity.badInput);
    });
    this.targets.addEventListener("click", (event) => {
      const toggle = event.target.closest("button[data-variant]");
      if (toggle) this.toggleVariant(toggle.dataset.variant);
    });
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.submit(false);
    });
    this.schedule.addEventListener("click", () => this.submit(true));
    document.getElementById("compose-cancel").addEventListener("click", () => this.dialog.close());
    this.dialog.addEventListener("cancel", (event) => {
      // Escape while the post is on its way would give its attachments back too early.
      if (this.sending) event.preventDefault();
    });
    this.dialog.addEventListener("close", () => {
      this.media.discardAll();
      this.dragDepth = 0;
      this.showDrop(false);
    });
    this.followDrags();
  }

  // ---- Opening, and the draft ----

  // `prefill`: { text, targets, variants, media, scheduledAt, replaces }; without one the draft.
  async open(prefill = null) {
    if (this.dialog.open || this.opening) return;
    this.opening = true;
    // Asked now, so that the file chooser offers only what the core takes.
    this.media.limits();
    try {
      this.options = targetOptions(this.columns(), this.platforms);
      this.dragDepth = 0;
      this.showDrop(false);
      this.variants.clear();
      this.replaces = null;
      this.touched.clear();
      this.when.min = localDateTime(Date.now() + MINUTE);
      this.when.value = "";
      this.media.reset();

      const source = prefill ? fromPrefill(prefill) : this.loadDraft();
      // What a draft or a reopened post holds was written by the user.
      this.touchedAll = !!source;
      if (source) {
        this.text.value = source.text;
        for (const [key, text] of Object.entries(source.variants)) {
          if (typeof text === "string" && text.trim() !== "") this.variants.set(key, text);
        }
        this.media.reset(source.media);
        this.replaces = source.replaces;
        if (source.scheduledAt != null && source.scheduledAt > Date.now()) this.when.value = localDateTime(source.scheduledAt);
      } else {
        this.text.value = "";
      }
      this.renderTargets(source ? source.targetKeys : null);
      this.refresh();
      await this.layout.showWithColumnsHidden(this.dialog, () => this.dialog.showModal());
      this.text.focus();
      if (source) this.text.setSelectionRange(this.text.value.length, this.text.value.length);
    } finally {
      this.opening = false;
    }
  }

  loadDraft() {
    let draft;
    try {
      const stored = localStorage.getItem(DRAFT_KEY);
      if (stored === null) return null;
      draft = JSON.parse(stored);
    } catch {
      return null;
    }
    if (!draft || typeof draft !== "object" || typeof draft.text !== "string") return null;
    const known = new Set(this.options.map((o) => o.key));
    const keys = Array.isArray(draft.targets) ? draft.targets.filter((k) => known.has(k)) : [];
    const variants = draft.variants && typeof draft.variants === "object" ? draft.variants : {};
    const at = typeof draft.when === "string" ? readLocalDateTime(draft.when) : NaN;
    return { text: draft.text, targetKeys: new Set(keys), variants, media: [], scheduledAt: Number.isNaN(at) ? null : at, replaces: null };
  }

  saveDraft() {
    // An edit of a queued post never touches the draft.
    if (this.replaces) return;
    const variants = Object.fromEntries([...this.variants].filter(([, text]) => text.trim() !== ""));
    try {
      if (this.text.value.trim() === "" && Object.keys(variants).length === 0) {
        localStorage.removeItem(DRAFT_KEY);
      } else {
        const draft = { text: this.text.value, targets: this.checked().map((o) => o.key), variants, when: this.when.value };
        localStorage.setItem(DRAFT_KEY, JSON.stringify(draft));
      }
    } catch {
      // Storage may be full or refused; the text is still in the dialog.
    }
  }

  // ---- Targets ----

  renderTargets(checkedKeys) {
    this.chips = new Map();
    const nodes = [];
    if (this.options.length === 0) {
      const empty = document.createElement("p");
      empty.className = "targets__empty";
      empty.textContent = "Add a column and log in first — each column is a place you can post to.";
      nodes.push(empty);
    }
    const hasMedia = this.media.items.length > 0;
    for (const [index, option] of this.options.entries()) {
      const chip = document.createElement("label");
      chip.className = "target";
      chip.dataset.key = option.key;
      chip.style.setProperty("--accent", option.accent);
      const box = document.createElement("input");
      box.type = "checkbox";
      box.name = "target";
      box.value = String(index);
      box.checked = checkedKeys ? checkedKeys.has(option.key) : !(option.mediaOnly && !hasMedia);
      const info = document.createElement("span");
      info.className = "target__info";
      const name = document.createElement("span");
      name.className = "target__name";
      name.textContent = option.name;
      const meta = document.createElement("span");
      meta.className = "target__meta";
      meta.textContent = [option.meta, String(option.limit)].filter(Boolean).join(" · ") + (option.mediaOnly ? " · media only" : "");
      info.append(name, meta);
      const toggle = document.createElement("button");
      toggle.type = "button";
      toggle.className = "btn btn--icon target__variant-toggle";
      toggle.dataset.variant = option.key;
      toggle.title = `Write a different text for ${option.name}`;
      toggle.textContent = "✎";
      chip.append(box, info, toggle);

      const area = document.createElement("textarea");
      area.className = "target__variant";
      area.rows = 3;
      area.placeholder = `Text for ${option.name} only — leave empty to use the main text`;
      area.dataset.variantFor = option.key;
      area.value = this.variants.get(option.key) || "";
      area.hidden = area.value === "";
      toggle.classList.toggle("is-active", !area.hidden);
      this.chips.set(option.key, { chip, box, toggle, area });
      nodes.push(chip, area);
    }
    this.targets.replaceChildren(this.legend, ...nodes);
  }

  toggleVariant(key) {
    const parts = this.chips.get(key);
    if (!parts) return;
    const { area, toggle } = parts;
    this.touched.add(key);
    if (area.hidden) {
      area.hidden = false;
      if (area.value === "") area.value = this.text.value;
      this.variants.set(key, area.value);
      area.focus();
    } else {
      area.hidden = true;
      area.value = "";
      this.variants.delete(key);
    }
    toggle.classList.toggle("is-active", !area.hidden);
    this.refresh();
    this.saveDraft();
  }

  checked() {
    return this.options.filter((o) => this.chips.get(o.key)?.box.checked);
  }

  mainText() {
    return this.text.value.trim();
  }

  // The target's own text, trimmed, or null when it has none.
  ownText(option) {
    const text = (this.variants.get(option.key) || "").trim();
    return text === "" ? null : text;
  }

  textFor(option) {
    return this.ownText(option) ?? this.mainText();
  }

  hasVariants() {
    return [...this.variants.values()].some((text) => text.trim() !== "");
  }

  problemOf(option) {
    return optionProblem(option, this.textFor(option), this.media.records());
  }

  // ---- The counter, the media hint and the buttons, after every change ----

  refresh() {
    const records = this.media.records();
    const length = codePoints(this.mainText());
    const problems = new Map(this.options.map((o) => [o.key, this.problemOf(o)]));
    const shows = (key) => !!problems.get(key) && (this.touchedAll || this.touched.has(key));
    for (const [key, { chip }] of this.chips) {
      chip.classList.toggle("is-over", shows(key));
      chip.title = problems.get(key) || "";
    }

    const checked = this.checked();
    const plain = checked.filter((o) => this.ownText(o) === null);
    const tooLong = plain.filter((o) => length > o.limit);
    let text = `${length} characters`;
    if (plain.length > 0) {
      text = `${length} / ${Math.min(...plain.map((o) => o.limit))}`;
      if (tooLong.length > 0) text += ` — too long for ${tooLong.map((o) => o.name).join(", ")}`;
    }
    const own = checked.length - plain.length;
    if (own > 0) text += ` · ${own} target${own === 1 ? " has its" : "s have their"} own text`;
    this.counter.textContent = text;
    this.counter.classList.toggle("counter--over", tooLong.length > 0);

    const mediaProblem = checked
      .filter((o) => shows(o.key))
      .map((o) => problems.get(o.key))
      .find((p) => !p.startsWith("too long"));
    if (mediaProblem) {
      this.hint.textContent = mediaProblem;
    } else if (records.length === 0) {
      this.hint.textContent = "Images, GIFs or video — or drop files here.";
    } else {
      const total = records.reduce((sum, a) => sum + a.size, 0);
      this.hint.textContent = `${records.length} attachment${records.length === 1 ? "" : "s"} · ${formatSize(total)}`;
    }
    this.hint.classList.toggle("attachments__hint--over", !!mediaProblem);

    const reason = this.blockingReason(checked, problems);
    const at = readLocalDateTime(this.when.value);
    const timeValid = !Number.isNaN(at);
    this.now.disabled = this.sending || reason !== null;
    this.now.title = reason || "";
    this.schedule.disabled = this.sending || reason !== null || !timeValid;
    this.schedule.title = reason || (timeValid ? "" : "Pick a time under Schedule for");
  }

  blockingReason(checked, problems) {
    if (this.media.staging > 0) return "Still copying an attachment";
    if (this.mainText() === "" && this.media.items.length === 0 && !this.hasVariants()) return "Write something or attach media";
    if (checked.length === 0) return "Pick at least one target";
    const lines = checked.filter((o) => problems.get(o.key)).map((o) => `${o.name}: ${problems.get(o.key)}`);
    return lines.length > 0 ? lines.join("\n") : null;
  }

  // ---- Dropping files anywhere on the page ----

  followDrags() {
    window.addEventListener("dragenter", (event) => {
      if (!carriesFiles(event)) return;
      this.dragDepth += 1;
      if (this.dialog.open) {
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
        this.showDrop(true);
      }
    });
    window.addEventListener("dragover", (event) => {
      const files = carriesFiles(event);
      if (!files && isEditable(event.target)) return;
      // A drop the page does not take would let the view open the file or the link.
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = files && this.dialog.open ? "copy" : "none";
    });
    window.addEventListener("dragleave", (event) => {
      if (!carriesFiles(event)) return;
      this.dragDepth = Math.max(0, this.dragDepth - 1);
      if (this.dragDepth === 0) this.showDrop(false);
    });
    window.addEventListener("drop", (event) => {
      const files = carriesFiles(event);
      if (!files && isEditable(event.target)) return;
      event.preventDefault();
      this.dragDepth = 0;
      this.showDrop(false);
      if (files && this.dialog.open) this.media.add([...event.dataTransfer.files]);
    });
  }

  showDrop(shown) {
    this.dropzone.hidden = !shown;
    this.attachmentsBox.classList.toggle("is-dropping", shown);
  }

  // ---- Sending ----

  async submit(scheduled) {
    if (this.sending) return;
    if (this.media.staging > 0) {
      this.messages.alert("Still copying an attachment — one moment.");
      return;
    }
    const text = this.mainText();
    const media = this.media.records();
    if (text === "" && media.length === 0 && !this.hasVariants()) {
      this.text.focus();
      return;
    }
    const checked = this.checked();
    if (checked.length === 0) {
      this.messages.alert("Pick at least one target.");
      return;
    }
    const variants = Object.fromEntries(
      checked.map((o) => [o.key, this.ownText(o)]).filter(([, own]) => own !== null && own !== text),
    );
    const problems = checked.filter((o) => this.problemOf(o)).map((o) => `${o.name}: ${this.problemOf(o)}`);
    if (problems.length > 0) {
      this.messages.alert(problems.join("\n"));
      return;
    }
    let scheduledAt = null;
    if (scheduled) {
      // A half-typed time reads as an empty field; it is a time that is not one yet.
      if (this.when.value === "" && !this.when.validity.badInput) {
        this.when.focus();
        return;
      }
      const at = readLocalDateTime(this.when.value);
      if (Number.isNaN(at) || at < Date.now() - MINUTE) {
        this.messages.alert("Pick a time in the future.");
        return;
      }
      scheduledAt = at;
    }

    this.sending = true;
    const buttons = [...this.form.querySelectorAll("button")];
    for (const button of buttons) button.disabled = true;
    const edited = this.replaces;
    const queued = await this.queue({ text, targets: checked.map((o) => o.target), scheduledAt, media, variants }, edited);
    if (queued) {
      this.replaces = null;
      this.text.value = "";
      this.variants.clear();
      if (!edited) {
        try {
          localStorage.removeItem(DRAFT_KEY);
        } catch {
          // Nothing to do: the next change writes over it.
        }
      }
      this.media.reset();
    }
    this.sending = false;
    for (const button of buttons) button.disabled = false;
    this.media.busy();
    if (queued) this.dialog.close();
  }

  // Sends the post, in the place of the post `replaces` for an edit. The core takes the original
  // out in the same step, and refuses when it has left the queue (sent, being sent, failed,
  // cancelled or gone): the edit then goes out only as a new post, once the user says so, and
  // the original's record stays. Answers whether a post was queued.
  async queue(req, replaces) {
    try {
      await this.api.createPost(replaces ? { ...req, replaces } : req);
      return true;
    } catch (err) {
      const reason = errorText(err);
      if (!replaces || !reason.startsWith(ORIGINAL_LEFT_QUEUE)) {
        this.messages.alert("Could not queue the post:\n" + reason);
        return false;
      }
      const question = `${reason[0].toUpperCase()}${reason.slice(1)}.\n\nPost this edit as a new post?`;
      if (!(await this.messages.confirm(question))) return false;
      return this.queue(req, null);
    }
  }
}

function fromPrefill(prefill) {
  return {
    text: prefill.text || "",
    targetKeys: new Set((prefill.targets || []).map(targetKey)),
    variants: prefill.variants || {},
    media: prefill.media || [],
    scheduledAt: prefill.scheduledAt ?? null,
    replaces: prefill.replaces || null,
  };
}

import { errorText } from "../api.js";
import { steadyClicks } from "../steady_clicks.js";
import { formatSize, kindLabel } from "./limits.js";

// The compose dialog's attachments: each file is staged in the core as soon as it is picked or
// dropped, one at a time, and shown as a tile with a preview of the local file.
export class AttachmentList {
  constructor({ api, messages, onChange, onPick }) {
    this.api = api;
    this.messages = messages;
    this.onChange = onChange;
    // The user added or removed files.
    this.onPick = onPick;
    this.items = []; // { attachment, preview }: the core's record and a local preview address or null
    this.staging = 0;
    // Bumped whenever the list is dropped, so that a file staged for an earlier list is given back.
    this.generation = 0;
    this.limitsAnswer = null;
    this.box = document.getElementById("compose-attachments");
    this.list = document.getElementById("compose-media");
    this.button = document.getElementById("compose-attach");
    this.input = document.getElementById("compose-file");

    this.button.addEventListener("click", () => this.input.click());
    this.input.addEventListener("change", () => {
      const files = [...this.input.files];
      this.input.value = "";
      this.add(files);
    });
    // The next tile moves into a removed one's place.
    steadyClicks(this.list);
    this.list.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action='remove']");
      if (!button) return;
      const tile = button.closest(".attachment");
      const index = [...this.list.children].indexOf(tile);
      if (index >= 0) this.remove(index);
    });
  }

  // The core's limits for staged files, asked for once, when the dialog first needs them; null
  // when the question failed, and then the core's own checks refuse what it cannot take.
  limits() {
    if (!this.limitsAnswer) {
      this.limitsAnswer = this.api.getMediaLimits().then(
        (limits) => {
          this.input.accept = limits.types.join(",");
          return limits;
        },
        (err) => {
          console.error("reading the media limits failed", err);
          return null;
        },
      );
    }
    return this.limitsAnswer;
  }

  records() {
    return this.items.map((item) => item.attachment);
  }

  // Drops the list without touching the stored files (they belong to a post now, or to nobody
  // the core does not already know about) and starts it again from `records`, without previews.
  reset(records = []) {
    this.generation += 1;
    for (const item of this.items) if (item.preview) URL.revokeObjectURL(item.preview);
    this.items = records.map((attachment) => ({ attachment, preview: null }));
    this.render();
  }

  // Drops the list and gives its files back to the core.
  discardAll() {
    const records = this.records();
    this.reset();
    this.discard(records);
  }

  discard(records) {
    if (records.length === 0) return;
    this.api.discardMedia(records).catch((err) => console.error("discarding media failed", err));
  }

  remove(index) {
    this.onPick();
    const [item] = this.items.splice(index, 1);
    if (item.preview) URL.revokeObjectURL(item.preview);
    this.render();
    this.onChange();
    this.discard([item.attachment]);
  }

  // Stages the files in order, one at a time; the problems are told together at the end.
  async add(files) {
    if (files.length === 0) return;
    this.onPick();
    const generation = this.generation;
    const problems = [];
    this.staging += files.length;
    this.busy();
    const limits = await this.limits();
    for (const file of files) {
      try {
        if (generation !== this.generation) continue;
        // Checked before the file is read: one too large never enters memory.
        if (limits && !limits.types.includes(file.type)) {
          problems.push(`${file.name}: use ${limits.typeNames}`);
          continue;
        }
        if (limits && file.size > limits.sizeCap) {
          problems.push(`${file.name}: files can be up to ${formatSize(limits.sizeCap)}`);
          continue;
        }
        let attachment;
        try {
          attachment = await this.api.stageMedia(file);
        } catch (err) {
          problems.push(`${file.name}: ${errorText(err)}`);
          continue;
        }
        if (generation !== this.generation) {
          // The dialog was closed or posted meanwhile: nobody will ever list this file.
          this.discard([attachment]);
          continue;
        }
        this.items.push({ attachment, preview: URL.createObjectURL(file) });
        this.render();
        this.onChange();
      } finally {
        this.staging -= 1;
      }
    }
    this.busy();
    this.render();
    this.onChange();
    if (problems.length > 0 && generation === this.generation) this.messages.alert("Could not attach:\n" + problems.join("\n"));
  }

  busy() {
    const staging = this.staging > 0;
    this.button.disabled = staging;
    this.box.classList.toggle("is-busy", staging);
    this.onChange();
  }

  render() {
    this.list.replaceChildren(...this.items.map((item) => tile(item)));
  }
}

function tile({ attachment, preview }) {
  const li = document.createElement("li");
  li.className = "attachment";
  li.title = `${attachment.name} · ${formatSize(attachment.size)}`;
  let view;
  if (preview && attachment.kind === "video") {
    view = document.createElement("video");
    view.muted = true;
    view.preload = "metadata";
    view.src = preview;
  } else if (preview) {
    view = document.createElement("img");
    view.alt = "";
    view.src = preview;
  } else {
    view = document.createElement("span");
    view.className = "attachment__icon";
    view.textContent = attachment.kind === "video" ? "🎬" : "🖼";
  }
  const kind = document.createElement("span");
  kind.className = "attachment__kind";
  kind.textContent = kindLabel(attachment.kind);
  const name = document.createElement("span");
  name.className = "attachment__name";
  name.textContent = attachment.name;
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "attachment__remove btn btn--icon";
  remove.dataset.action = "remove";
  remove.title = "Remove";
  remove.textContent = "✕";
  li.append(view, kind, name, remove);
  return li;
}

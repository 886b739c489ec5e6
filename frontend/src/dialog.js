import { errorText } from "./api.js";
import { steadyClicks } from "./steady_clicks.js";

// Hides every column view before a dialog of this module opens: the native views paint above
// the page and would cover it. When the hide fails the dialog stays shut, and the views that
// were hidden before the failure are shown again so the board is never left blank. Both go
// through the layout's one queue of visibility changes.
export async function hideColumnsForDialog(_api, layout) {
  layout.holdColumnsHidden();
  try {
    await layout.queueColumnsVisible(false);
    return true;
  } catch (err) {
    console.error("hiding columns failed", err);
    showColumnsAfterDialog(_api, layout);
    return false;
  }
}

// Another dialog may still stand under this one; the views come back once none is left.
export function showColumnsAfterDialog(_api, layout) {
  if (layout.releaseColumnsHidden()) layout.setColumnsVisibleQueued(true);
}

// The add-column dialog: a network tile and a user-agent mode make the request that `submit`
// carries out.
export class AddColumnDialog {
  constructor(submit, { api, layout, messages }) {
    this.submit = submit;
    this.api = api;
    this.layout = layout;
    this.messages = messages;
    this.platforms = [];
    this.selected = "x";
    this.busy = false;
    this.opening = false;
    this.dialog = document.getElementById("add-dialog");
    this.form = document.getElementById("add-form");
    this.list = document.getElementById("platform-list");
    this.userAgent = document.getElementById("ua-select");
    this.submitButton = document.getElementById("add-submit");
    // Adding closes it onto the board and its columns' buttons.
    steadyClicks(this.dialog);

    this.list.addEventListener("change", (event) => {
      if (event.target.name === "platform") this.select(event.target.value);
    });
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.send();
    });
    // Enter anywhere in the form adds, also from the select, which submits nothing by itself.
    this.form.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.target.closest("button")) return;
      event.preventDefault();
      this.send();
    });
    document.getElementById("add-cancel").addEventListener("click", () => this.dialog.close());
    this.dialog.addEventListener("close", () => showColumnsAfterDialog(this.api, this.layout));
  }

  setPlatforms(platforms) {
    this.platforms = platforms;
    this.list.replaceChildren(
      ...platforms.map((p) => {
        const tile = document.createElement("label");
        tile.className = "platform";
        tile.style.setProperty("--accent", p.accent);
        const radio = document.createElement("input");
        radio.type = "radio";
        radio.name = "platform";
        radio.value = p.id;
        const name = document.createElement("span");
        name.className = "platform__name";
        name.textContent = p.name;
        const host = document.createElement("span");
        host.className = "platform__host";
        host.textContent = (p.hosts && p.hosts[0]) || "";
        tile.append(radio, name, host);
        return tile;
      }),
    );
    if (platforms.length > 0) this.select(platforms[0].id);
    else this.selected = "x";
  }

  select(value) {
    const row = this.platforms.find((p) => p.id === value);
    if (!row) return;
    this.selected = value;
    this.userAgent.value = row.defaultUserAgent;
    // The attribute too, so that resetting the form keeps this choice.
    for (const radio of this.list.querySelectorAll('input[name="platform"]')) {
      const on = radio.value === value;
      radio.checked = on;
      radio.toggleAttribute("checked", on);
    }
  }

  async open() {
    if (this.dialog.open || this.opening) return;
    this.opening = true;
    const hidden = await hideColumnsForDialog(this.api, this.layout);
    this.opening = false;
    if (!hidden) return;
    this.form.reset();
    this.select(this.selected);
    this.dialog.showModal();
    this.submitButton.focus();
  }

  async send() {
    if (this.busy) return;
    const req = { platform: this.selected, userAgent: this.userAgent.value };
    this.busy = true;
    this.submitButton.disabled = true;
    try {
      await this.submit(req);
      this.dialog.close();
    } catch (err) {
      this.messages.alert("Could not add column:\n" + errorText(err));
    } finally {
      this.busy = false;
      this.submitButton.disabled = false;
    }
  }
}

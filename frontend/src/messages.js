import { hideColumnsForDialog, showColumnsAfterDialog } from "./dialog.js";
import { steadyClicks } from "./steady_clicks.js";

// The page's alerts and confirmations, drawn in the page like its other dialogs rather than as
// the engine's own boxes. One stands at a time; the next waits until it has been answered.
export class Messages {
  constructor({ api, layout }) {
    this.api = api;
    this.layout = layout;
    this.queue = Promise.resolve();
    this.dialog = document.getElementById("message-dialog");
    // It opens over whatever the click before pressed, and closes onto what lies under it.
    steadyClicks(this.dialog);
    // Where the focus was last: a button that was disabled while its command ran has lost it
    // by the time that command's failure is told.
    this.lastFocus = null;
    document.addEventListener("focusin", (event) => {
      if (!this.dialog.contains(event.target)) this.lastFocus = event.target;
    });
    this.text = document.getElementById("message-text");
    this.ok = document.getElementById("message-ok");
    this.cancel = document.getElementById("message-cancel");
    this.ok.addEventListener("click", () => this.dialog.close("ok"));
    this.cancel.addEventListener("click", () => this.dialog.close("cancel"));
    // Enter confirms wherever the focus is, but on the other button, which answers for itself.
    this.dialog.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.target === this.cancel) return;
      event.preventDefault();
      this.dialog.close("ok");
    });
  }

  // Resolves once the user has read `text`.
  alert(text) {
    return this.show(text, false).then(() => undefined);
  }

  // Resolves to true when the user agreed to `text`.
  confirm(text) {
    return this.show(text, true);
  }

  show(text, asking) {
    const answer = this.queue.then(() => this.ask(text, asking));
    this.queue = answer.catch(() => {});
    return answer;
  }

  async ask(text, asking) {
    const previous = document.activeElement === document.body ? this.lastFocus : document.activeElement;
    if (!(await hideColumnsForDialog(this.api, this.layout))) {
      // The column views could cover it; nothing is agreed to unseen.
      console.error("message not shown:", text);
      return false;
    }
    this.text.textContent = text;
    this.cancel.hidden = !asking;
    this.dialog.returnValue = "cancel";
    const closed = new Promise((resolve) => {
      this.dialog.addEventListener("close", () => resolve(this.dialog.returnValue === "ok"), { once: true });
    });
    this.dialog.showModal();
    this.ok.focus();
    const agreed = await closed;
    showColumnsAfterDialog(this.api, this.layout);
    if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    return agreed;
  }
}

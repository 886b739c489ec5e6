import { hideColumnsForDialog, showColumnsAfterDialog } from "./dialog.js";
import { steadyClicks } from "./steady_clicks.js";

// Asks before a column goes: its login lives only in that column.
export class RemoveColumnDialog {
  constructor({ api, layout }) {
    this.api = api;
    this.layout = layout;
    this.dialog = document.getElementById("remove-dialog");
    this.title = document.getElementById("remove-title");
    this.body = document.getElementById("remove-body");
    this.asking = false;
    // Its buttons close it onto the board and its columns' buttons.
    steadyClicks(this.dialog);
    this.keep = document.getElementById("remove-cancel");
    this.keep.addEventListener("click", () => this.dialog.close("cancel"));
    document.getElementById("remove-confirm").addEventListener("click", () => this.dialog.close("remove"));
  }

  async ask(column, networkName) {
    if (this.asking) return false;
    this.asking = true;
    const label = column.title === networkName ? networkName : `${column.title} (${networkName})`;
    this.title.textContent = `Remove the ${label} column?`;
    this.body.textContent =
      "Its login is kept in this column only, so you would have to add the column again and sign in from scratch.";
    if (!(await hideColumnsForDialog(this.api, this.layout))) {
      this.asking = false;
      return false;
    }
    this.dialog.returnValue = "cancel";
    const closed = new Promise((resolve) => {
      this.dialog.addEventListener(
        "close",
        () => {
          this.asking = false;
          showColumnsAfterDialog(this.api, this.layout);
          resolve(this.dialog.returnValue === "remove");
        },
        { once: true },
      );
    });
    this.dialog.showModal();
    this.keep.focus();
    return closed;
  }
}

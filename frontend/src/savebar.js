// Says that a change could not be saved, whatever made it: a dialog's command, the scheduler
// sending a post, or start-up. The newest failure is shown until the user closes the banner.
// The banner is no dialog: the columns stay.
export class SaveBar {
  constructor() {
    const $ = (id) => document.getElementById(id);
    this.bar = $("savebar");
    this.text = $("savebar-text");
    $("savebar-close").addEventListener("click", () => {
      this.bar.hidden = true;
    });
  }

  show({ file, message }) {
    this.text.textContent = `Could not save ${file}: ${message}`;
    this.bar.hidden = false;
  }
}

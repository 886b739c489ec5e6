// Keeps the core's placement of the native column views equal to the page's layout. The views
// paint above the page, so every column's viewport box is measured and reported; only boxes
// that changed are sent, and never more than one report at a time.

// Wraps `callback` so that any number of calls before the next animation frame run it once then.
export function oncePerFrame(callback) {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      callback();
    });
  };
}

export class LayoutSync {
  constructor(corkboard, api) {
    this.corkboard = corkboard;
    this.api = api;
    this.sent = new Map(); // column id -> JSON text of the entry last reported
    this.lastViewport = "";
    // One report in the next animation frame, however often it is asked for before then.
    this.schedule = oncePerFrame(() => this.flush());
    this.inFlight = false;
    this.dirty = false;
    this.visibility = Promise.resolve();
    // Dialogs open over the board that hid the column views; a dialog opened by a shortcut
    // can stand over another, and the views come back only when the last one has closed.
    this.hiders = 0;

    const schedule = () => this.schedule();
    const observer = new ResizeObserver(schedule);
    observer.observe(corkboard);
    observer.observe(document.documentElement);
    corkboard.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
  }

  invalidate() {
    this.sent.clear();
    this.lastViewport = "";
  }

  flush() {
    if (this.inFlight) {
      this.dirty = true;
      return;
    }
    const board = this.corkboard.getBoundingClientRect();
    const entries = [];
    const present = new Set();
    for (const section of this.corkboard.querySelectorAll(":scope > .column")) {
      const id = section.dataset.id;
      const viewport = section.querySelector('[data-role="viewport"]');
      if (!id || !viewport) continue;
      present.add(id);
      const box = viewport.getBoundingClientRect();
      const visible =
        !section.classList.contains("is-frozen") &&
        !section.classList.contains("is-dragging") &&
        box.width > 0 &&
        box.height > 0 &&
        box.right > board.left &&
        box.left < board.right;
      const entry = {
        id,
        x: Math.round(box.left),
        y: Math.round(box.top),
        width: Math.round(box.width),
        height: Math.round(box.height),
        visible,
      };
      entries.push([id, entry, JSON.stringify(entry)]);
    }
    const viewport = { height: window.innerHeight };
    const viewportText = JSON.stringify(viewport);
    const viewportChanged = viewportText !== this.lastViewport;
    this.lastViewport = viewportText;

    const selected = [];
    for (const [id, entry, text] of entries) {
      if (viewportChanged || this.sent.get(id) !== text) {
        selected.push(entry);
        this.sent.set(id, text);
      }
    }
    for (const id of [...this.sent.keys()]) {
      if (!present.has(id)) this.sent.delete(id);
    }
    if (selected.length === 0) return;

    this.inFlight = true;
    let failed = false;
    this.api
      .setColumnBounds(selected, viewport)
      .catch((err) => {
        console.error("[layout]", err);
        this.invalidate();
        failed = true;
      })
      .finally(() => {
        this.inFlight = false;
        if (failed) {
          // Retried on a later frame: a placement that keeps failing must not spin.
          this.dirty = false;
          this.schedule();
        } else if (this.dirty) {
          this.dirty = false;
          this.flush();
        }
      });
  }

  // After the core shows the column views again it places them where the page last said; a
  // report made while they were hidden moved nothing, so every box is sent once more.
  columnsShown() {
    this.invalidate();
    this.schedule();
  }

  // Visibility changes reach the core one at a time, in the order they were asked for, whoever
  // asks: two at once could leave a column painted over an open dialog. The answer is the call's
  // own outcome; a failure does not stop the calls queued after it.
  queueColumnsVisible(visible) {
    const call = this.visibility.then(() => this.api.setColumnsVisible(visible));
    this.visibility = call.then(
      () => {
        if (visible) this.columnsShown();
      },
      () => {},
    );
    return call;
  }

  // The same, with a failure logged.
  setColumnsVisibleQueued(visible) {
    return this.queueColumnsVisible(visible).catch((err) => console.error("toggling columns failed", err));
  }

  // A dialog is about to cover the board.
  holdColumnsHidden() {
    this.hiders += 1;
  }

  // A dialog that covered the board has gone; answers whether the views may come back.
  releaseColumnsHidden() {
    this.hiders = Math.max(0, this.hiders - 1);
    return this.hiders === 0;
  }

  // Hides the column views, opens the dialog with `show`, and shows them again when it closes.
  async showWithColumnsHidden(dialog, show) {
    this.holdColumnsHidden();
    await this.setColumnsVisibleQueued(false);
    dialog.addEventListener(
      "close",
      () => {
        if (this.releaseColumnsHidden()) this.setColumnsVisibleQueued(true);
      },
      { once: true },
    );
    show();
  }
}

// The board's columns as sections of the corkboard: headers and their buttons, page-load state,
// and reordering by dragging a header. Native views cannot be dragged, so during a drag every
// other column shows a still image of itself (or its title on black) and the dragged one
// follows the pointer as a ghost.
import { steadyClicks } from "./steady_clicks.js";

const START_THRESHOLD = 6;
const EDGE_ZONE = 48;
const AUTO_SCROLL_STEP = 14;
const GHOST_SCALE = 1.02;
const SETTLE_FALLBACK_MS = 260;
const FOLLOW_MS = 300;
const CLEANUP_DELAY_MS = 120;

// The host, then the path unless it is the root; no scheme, query or fragment.
export function shortUrl(address) {
  try {
    const url = new URL(address);
    return url.pathname === "/" ? url.host : url.host + url.pathname;
  } catch {
    return String(address);
  }
}

// Moves `sections` into the given order in front of `before`, keeping the horizontal scroll.
function placeSections(corkboard, sections, before) {
  const left = corkboard.scrollLeft;
  for (const section of sections) corkboard.insertBefore(section, before);
  corkboard.scrollLeft = left;
}

// Applies style changes without the transitions that would otherwise animate them.
export function withoutTransition(elements, change) {
  for (const el of elements) el.classList.add("no-transition");
  change();
  for (const el of elements) void el.offsetWidth;
  for (const el of elements) el.classList.remove("no-transition");
}

function sameOrder(a, b) {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

export class ColumnStrip {
  constructor({ corkboard, empty, template, layout, api, confirm }) {
    this.corkboard = corkboard;
    this.empty = empty;
    this.template = template;
    this.layout = layout;
    this.api = api;
    this.confirm = confirm;
    this.columns = [];
    this.platforms = new Map();
    this.drag = null;
    this.dragGeneration = 0;
    // A header's buttons change with the column (🖥 and 📱) and move when a column goes.
    steadyClicks(corkboard);
  }

  list() {
    return this.columns;
  }

  setPlatforms(platforms) {
    this.platforms = new Map(platforms.map((p) => [p.id, p]));
  }

  setColumns(columns) {
    this.columns.splice(0, this.columns.length, ...columns);
    this.renderAll();
  }

  sections() {
    return [...this.corkboard.querySelectorAll(":scope > .column")];
  }

  section(id) {
    return this.sections().find((s) => s.dataset.id === id) || null;
  }

  renderAll() {
    for (const section of this.sections()) section.remove();
    for (const column of this.columns) this.corkboard.insertBefore(this.render(column), this.empty);
    this.updateEmpty();
    this.layout.schedule();
  }

  updateEmpty() {
    this.empty.hidden = this.columns.length > 0;
  }

  render(column) {
    const section = this.template.content.firstElementChild.cloneNode(true);
    section.dataset.id = column.id;
    section.dataset.platform = column.platform;
    const badge = section.querySelector('[data-role="badge"]');
    badge.textContent = this.networkName(column);
    const info = this.platforms.get(column.platform);
    if (info) badge.style.setProperty("--accent", info.accent);
    section.querySelector('[data-role="title"]').textContent = column.title;
    section.querySelector('[data-role="url"]').textContent = shortUrl(column.url);
    this.drawUserAgent(section, column);

    const header = section.querySelector(".column__header");
    header.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action]");
      if (button && header.contains(button)) this.runAction(section.dataset.id, button.dataset.action, button);
    });
    header.addEventListener("pointerdown", (event) => this.press(event, section, header));
    return section;
  }

  drawUserAgent(section, column) {
    const button = section.querySelector('[data-role="ua"]');
    const mobile = column.userAgent === "mobile";
    button.textContent = mobile ? "📱" : "🖥";
    button.title = mobile ? "Phone site — switch to the desktop site" : "Desktop site — switch to the phone site";
  }

  // The network's name as the catalogue gives it.
  networkName(column) {
    const info = this.platforms.get(column.platform);
    return info ? info.name : column.platform;
  }

  async runAction(id, action, button) {
    const column = this.columns.find((c) => c.id === id);
    if (!column) return;
    if (action === "home" || action === "back" || action === "reload") {
      this.api.columnAction(id, { type: action }).catch((err) => console.error("[columns]", action, id, err));
    } else if (action === "ua") {
      const kind = column.userAgent === "mobile" ? "desktop" : "mobile";
      button.disabled = true;
      try {
        await this.api.columnAction(id, { type: "set_user_agent", kind });
        column.userAgent = kind;
        const section = this.section(id);
        if (section) this.drawUserAgent(section, column);
        // The core rebuilt that view; it waits out of sight until it is placed again.
        this.layout.invalidate();
        this.layout.schedule();
      } catch (err) {
        console.error("[columns] user agent", id, err);
      } finally {
        button.disabled = false;
      }
    } else if (action === "remove") {
      if (!(await this.confirm.ask(column, this.networkName(column)))) return;
      try {
        await this.api.removeColumn(id);
      } catch (err) {
        console.error("[columns] remove", id, err);
        return;
      }
      const index = this.columns.indexOf(column);
      if (index >= 0) this.columns.splice(index, 1);
      this.section(id)?.remove();
      this.updateEmpty();
      this.layout.schedule();
    }
  }

  add(column) {
    this.columns.push(column);
    const section = this.render(column);
    this.corkboard.insertBefore(section, this.empty);
    this.updateEmpty();
    this.layout.flush();
    section.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "end" });
  }

  reloadAll() {
    return Promise.allSettled(this.columns.map((c) => this.api.columnAction(c.id, { type: "reload" })));
  }

  updatePageState(id, url, state) {
    const section = this.section(id);
    if (!section) return;
    section.querySelector('[data-role="url"]').textContent = shortUrl(url);
    section.querySelector('[data-role="progress"]').hidden = state !== "started";
    section.querySelector(".column__placeholder")?.remove();
  }

  // Puts the list and the sections into `order` (a list of ids naming every column).
  applyOrder(order) {
    const byId = new Map(this.columns.map((c) => [c.id, c]));
    this.columns.splice(0, this.columns.length, ...order.map((id) => byId.get(id)));
  }

  reorder(ids) {
    if (this.drag) return;
    const current = this.columns.map((c) => c.id);
    const known = new Set(current);
    const order = [];
    for (const id of ids) {
      if (known.has(id) && !order.includes(id)) order.push(id);
    }
    for (const id of current) if (!order.includes(id)) order.push(id);
    if (sameOrder(order, current)) return;
    const sections = new Map(this.sections().map((s) => [s.dataset.id, s]));
    placeSections(this.corkboard, order.map((id) => sections.get(id)).filter(Boolean), this.empty);
    this.applyOrder(order);
    this.storeOrder(order, current);
    this.layout.flush();
  }

  // Sends the order the strip shows now. When the core cannot store it, it keeps the previous
  // one, and so does the strip, unless the columns were moved again meanwhile.
  storeOrder(order, previous) {
    this.api.reorderColumns(order).catch((err) => {
      console.error("[columns] reorder", err);
      if (this.drag || !sameOrder(order, this.columns.map((c) => c.id))) return;
      const sections = new Map(this.sections().map((s) => [s.dataset.id, s]));
      placeSections(this.corkboard, previous.map((id) => sections.get(id)).filter(Boolean), this.empty);
      this.applyOrder(previous);
      this.layout.flush();
    });
  }

  // ---- Dragging a column by its header ----

  press(event, section, header) {
    if (event.button !== 0 || this.drag) return;
    if (event.target.closest("button, a, input, select")) return;
    event.preventDefault();
    header.setPointerCapture(event.pointerId);
    const drag = {
      section,
      header,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      lastX: event.clientX,
      lastY: event.clientY,
      active: false,
      frame: 0,
      origin: null,
      ghost: null,
      order0: [],
      target: 0,
      urls: [],
      nodes: [],
      generation: 0,
    };
    drag.onMove = (e) => e.pointerId === drag.pointerId && this.move(drag, e);
    drag.onUp = (e) => e.pointerId === drag.pointerId && this.release(drag, false);
    drag.onKey = (e) => {
      if (e.key !== "Escape" || !drag.active) return;
      e.preventDefault();
      e.stopPropagation();
      this.release(drag, true);
    };
    header.addEventListener("pointermove", drag.onMove);
    header.addEventListener("pointerup", drag.onUp);
    header.addEventListener("pointercancel", drag.onUp);
    header.addEventListener("lostpointercapture", drag.onUp);
    this.drag = drag;
  }

  move(drag, event) {
    drag.lastX = event.clientX;
    drag.lastY = event.clientY;
    if (!drag.active) {
      const distance = Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY);
      if (distance < START_THRESHOLD) return;
      this.activate(drag);
    }
    const dx = event.clientX - drag.startX;
    const dy = event.clientY - drag.startY;
    drag.ghost.style.transform = `translate(${dx}px, ${dy}px) scale(${GHOST_SCALE})`;
    this.land(drag, event.clientX);
  }

  activate(drag) {
    const sections = this.sections();
    drag.active = true;
    drag.generation = ++this.dragGeneration;
    drag.order0 = sections.map((s) => s.dataset.id);
    drag.target = sections.indexOf(drag.section);
    drag.origin = drag.section.getBoundingClientRect();

    // A drag that starts while the previous one settles takes the board over from it.
    for (const s of sections) s.classList.remove("is-dragging");
    for (const s of sections) this.freeze(drag, s);

    const ghost = document.createElement("div");
    ghost.className = "ghost";
    ghost.style.left = `${drag.origin.left}px`;
    ghost.style.top = `${drag.origin.top}px`;
    ghost.style.width = `${drag.origin.width}px`;
    const header = drag.header.cloneNode(true);
    header.querySelector(".column__actions")?.remove();
    header.querySelector('[data-role="progress"]')?.remove();
    header.removeAttribute("title");
    const body = document.createElement("div");
    body.className = "ghost__body";
    body.textContent = drag.section.querySelector('[data-role="title"]').textContent;
    ghost.append(header, body);
    document.body.append(ghost);
    drag.ghost = ghost;

    drag.section.classList.add("is-dragging");
    document.body.classList.add("is-reordering");
    window.addEventListener("keydown", drag.onKey, true);
    const frame = () => {
      this.tick(drag);
      drag.frame = requestAnimationFrame(frame);
    };
    drag.frame = requestAnimationFrame(frame);
  }

  tick(drag) {
    const board = this.corkboard.getBoundingClientRect();
    if (drag.lastX < board.left + EDGE_ZONE) this.corkboard.scrollLeft -= AUTO_SCROLL_STEP;
    else if (drag.lastX > board.right - EDGE_ZONE) this.corkboard.scrollLeft += AUTO_SCROLL_STEP;
    this.land(drag, drag.lastX);
    this.layout.flush();
  }

  // Where the dragged column would land for pointer position `x`, from the sections' layout
  // positions (their temporary shifts left out).
  land(drag, x) {
    const sections = this.sections();
    if (sections.length === 0) return;
    const boardLeft = this.corkboard.getBoundingClientRect().left - this.corkboard.scrollLeft;
    const lefts = sections.map((s) => boardLeft + s.offsetLeft);
    let target = drag.target;
    const inside = sections.findIndex((s, i) => x >= lefts[i] && x < lefts[i] + s.offsetWidth);
    const last = sections.length - 1;
    if (inside >= 0) target = inside;
    else if (x < lefts[0]) target = 0;
    else if (x >= lefts[last] + sections[last].offsetWidth) target = last;
    if (target === drag.target) return;
    drag.target = target;

    const step = sections.length > 1 ? lefts[1] - lefts[0] : drag.section.offsetWidth;
    const from = sections.indexOf(drag.section);
    const shift = (section, steps) => {
      section.style.transform = steps === 0 ? "" : `translateX(${steps * step}px)`;
    };
    shift(drag.section, target - from);
    let t = 0;
    for (const section of sections) {
      if (section === drag.section) continue;
      const now = t < target ? t : t + 1;
      const before = t < from ? t : t + 1;
      shift(section, now - before);
      t += 1;
    }
  }

  async freeze(drag, section) {
    const id = section.dataset.id;
    let url = null;
    try {
      const bytes = await this.api.snapshotColumn(id);
      if (bytes && bytes.length > 0) url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
    } catch (err) {
      console.error("[columns] snapshot", id, err);
    }
    if (this.drag !== drag) {
      if (url) URL.revokeObjectURL(url);
      return;
    }
    if (url) drag.urls.push(url);
    if (section !== drag.section) {
      let node = null;
      if (url) {
        const img = document.createElement("img");
        img.className = "column__snapshot";
        img.alt = "";
        img.draggable = false;
        img.src = url;
        try {
          await img.decode();
          node = img;
        } catch (err) {
          console.error("[columns] snapshot", id, err);
        }
        if (this.drag !== drag) return;
      }
      if (!node) {
        node = document.createElement("div");
        node.className = "column__frozen-label";
        node.textContent = section.querySelector('[data-role="title"]').textContent;
      }
      section.querySelector('[data-role="viewport"]').append(node);
      drag.nodes.push(node);
    }
    section.classList.add("is-frozen");
    this.layout.flush();
  }

  release(drag, cancelled) {
    if (this.drag !== drag) return;
    this.drag = null;
    const header = drag.header;
    header.removeEventListener("pointermove", drag.onMove);
    header.removeEventListener("pointerup", drag.onUp);
    header.removeEventListener("pointercancel", drag.onUp);
    header.removeEventListener("lostpointercapture", drag.onUp);
    if (header.hasPointerCapture(drag.pointerId)) header.releasePointerCapture(drag.pointerId);
    if (!drag.active) return;

    cancelAnimationFrame(drag.frame);
    window.removeEventListener("keydown", drag.onKey, true);
    const dragged = drag.section.dataset.id;
    let order = drag.order0;
    if (!cancelled) {
      order = drag.order0.filter((id) => id !== dragged);
      order.splice(drag.target, 0, dragged);
    }
    const sections = this.sections();
    const byId = new Map(sections.map((s) => [s.dataset.id, s]));
    withoutTransition(sections, () => {
      placeSections(this.corkboard, order.map((id) => byId.get(id)).filter(Boolean), this.empty);
      for (const s of sections) s.style.transform = "";
    });
    if (!cancelled && !sameOrder(order, this.columns.map((c) => c.id))) {
      this.applyOrder(order);
      this.storeOrder(order, drag.order0);
    }
    this.settle(drag);
  }

  settle(drag) {
    const ghost = drag.ghost;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      this.cleanUp(drag);
    };
    if (!ghost) {
      finish();
      return;
    }
    const box = drag.section.getBoundingClientRect();
    ghost.classList.add("is-settling");
    ghost.style.transform = `translate(${box.left - drag.origin.left}px, ${box.top - drag.origin.top}px) scale(1)`;
    ghost.addEventListener("transitionend", finish, { once: true });
    setTimeout(finish, SETTLE_FALLBACK_MS);
  }

  cleanUp(drag) {
    drag.ghost?.remove();
    // Only the latest drag owns the board's marks; an older one clears just what it made.
    const current = () => this.dragGeneration === drag.generation;
    if (current()) {
      const sections = this.sections();
      withoutTransition(sections, () => {
        for (const s of sections) {
          s.classList.remove("is-dragging", "is-frozen");
          s.style.transform = "";
        }
      });
      this.layout.invalidate();
      this.layout.flush();
      const until = performance.now() + FOLLOW_MS;
      const follow = () => {
        if (!current() || performance.now() > until) return;
        this.layout.flush();
        requestAnimationFrame(follow);
      };
      requestAnimationFrame(follow);
    }
    setTimeout(() => {
      for (const node of drag.nodes) node.remove();
      for (const url of drag.urls) URL.revokeObjectURL(url);
      if (current()) document.body.classList.remove("is-reordering");
    }, CLEANUP_DELAY_MS);
  }
}

import { withoutTransition } from "./columns.js";
import { oncePerFrame } from "./layout.js";
import { steadyClicks } from "./steady_clicks.js";

// The strip above the corkboard: one tab per column and a scroll bar of the page's own. The
// corkboard's native scroll bar is hidden, since it would sit under the native column views.

const MIN_THUMB = 40;
const TAB_DRAG_THRESHOLD = 5;
const TAB_HINT = "Click to show, drag to move";

// The scroll position for a thumb offset `x` on a track with `free` pixels of travel.
export function scrollForThumb(x, free, range) {
  if (free <= 0) return 0;
  return Math.min(1, Math.max(0, x / free)) * range;
}

// Thumb width and offset for the corkboard's scroll state and the track's width.
export function thumbGeometry({ scrollWidth, clientWidth, scrollLeft, trackWidth }) {
  const range = Math.max(0, scrollWidth - clientWidth);
  const width = Math.min(trackWidth, Math.max(MIN_THUMB, (trackWidth * clientWidth) / scrollWidth));
  const offset = range > 0 ? (scrollLeft / range) * (trackWidth - width) : 0;
  const percent = range > 0 ? Math.round((scrollLeft / range) * 100) : 0;
  return { range, width, offset, percent };
}

export class CorkboardNav {
  constructor({ corkboard, nav, scrollStep, reorder }) {
    this.corkboard = corkboard;
    this.scrollStep = scrollStep;
    this.reorderColumns = reorder;
    this.strip = nav.querySelector('[data-role="tabs"]');
    this.bar = nav.querySelector('[data-role="bar"]');
    this.track = nav.querySelector('[data-role="track"]');
    this.thumb = nav.querySelector('[data-role="thumb"]');
    this.tabs = new Map();
    this.grab = null;
    this.drag = null;
    this.suppressClick = false;
    this.lastThumbW = -1;
    this.requestSync = oncePerFrame(() => this.sync());
    // Tabs move when columns come, go or change places.
    steadyClicks(nav);

    const requestSync = () => this.requestSync();
    corkboard.addEventListener("scroll", requestSync, { passive: true });
    window.addEventListener("resize", requestSync);
    this.resizes = new ResizeObserver(requestSync);
    this.resizes.observe(corkboard);
    for (const section of this.sections()) this.resizes.observe(section);
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && node.classList.contains("column")) this.resizes.observe(node);
        }
      }
      this.rebuildTabs();
      this.requestSync();
    }).observe(corkboard, { childList: true });
    nav.addEventListener(
      "wheel",
      (event) => {
        const amount = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
        event.preventDefault();
        this.scrollByWheel(amount);
      },
      { passive: false },
    );

    this.thumb.addEventListener("pointerdown", (e) => this.pressThumb(e));
    this.thumb.addEventListener("pointermove", (e) => this.moveThumb(e));
    this.thumb.addEventListener("pointerup", (e) => this.releaseThumb(e));
    this.thumb.addEventListener("pointercancel", (e) => this.releaseThumb(e));
    this.bar.addEventListener("pointerdown", (e) => this.pressTrack(e));
    this.bar.addEventListener("keydown", (e) => this.key(e));

    this.rebuildTabs();
    this.requestSync();
  }

  sections() {
    return [...this.corkboard.querySelectorAll(":scope > .column")];
  }

  section(id) {
    return this.sections().find((s) => s.dataset.id === id) || null;
  }

  scrollByWheel(amount) {
    this.corkboard.scrollBy({ left: amount });
  }

  requestSync() {
    if (this.syncPending) return;
    this.syncPending = true;
    requestAnimationFrame(() => {
      this.requestSync = oncePerFrame(() => this.sync());
      this.sync();
    });
  }

  // ---- Tabs ----

  rebuildTabs() {
    if (this.drag) return;
    const present = new Set();
    for (const section of this.sections()) {
      const id = section.dataset.id;
      if (!id) continue;
      present.add(id);
      let tab = this.tabs.get(id);
      if (!tab) {
        tab = this.makeTab(id);
        this.tabs.set(id, tab);
      }
      const badge = section.querySelector('[data-role="badge"]');
      const badgeText = badge ? badge.textContent : "";
      const accent = badge ? badge.style.getPropertyValue("--accent") : "";
      if (accent) tab.style.setProperty("--accent", accent);
      const title = section.querySelector('[data-role="title"]')?.textContent || "";
      tab.querySelector(".tab__badge").textContent = badgeText;
      tab.querySelector(".tab__badge").hidden = !badgeText;
      tab.querySelector(".tab__title").textContent = title;
      // A title that only repeats the badge is worth showing whole or not at all.
      tab.classList.toggle("tab--same-title", !!badgeText && title.trim().toLowerCase() === badgeText.trim().toLowerCase());
      tab.title = (badgeText ? `${badgeText} · ` : "") + `${title}\n${TAB_HINT}`;
      this.strip.append(tab);
    }
    for (const [id, tab] of this.tabs) {
      if (!present.has(id)) {
        tab.remove();
        this.tabs.delete(id);
      }
    }
    this.strip.hidden = this.tabs.size === 0;
  }

  makeTab(id) {
    const tab = document.createElement("button");
    tab.type = "button";
    tab.className = "tab";
    tab.draggable = false;
    tab.dataset.id = id;
    const badge = document.createElement("span");
    badge.className = "tab__badge";
    const title = document.createElement("span");
    title.className = "tab__title";
    tab.append(badge, title);
    tab.addEventListener("click", () => {
      if (this.suppressClick) {
        this.suppressClick = false;
        return;
      }
      this.section(id)?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "start" });
    });
    tab.addEventListener("pointerdown", (e) => this.pressTab(e, tab));
    tab.addEventListener("pointermove", (e) => this.moveTab(e));
    tab.addEventListener("pointerup", (e) => this.releaseTab(e, false));
    tab.addEventListener("pointercancel", (e) => this.releaseTab(e, false));
    tab.addEventListener("lostpointercapture", (e) => this.releaseTab(e, false));
    return tab;
  }

  // ---- Scroll bar ----

  sync() {
    const board = this.corkboard;
    const trackWidth = this.track.clientWidth;
    if (trackWidth === 0 || board.scrollWidth === 0) return;
    const left = board.scrollLeft;
    for (const section of this.sections()) {
      const tab = this.tabs.get(section.dataset.id);
      if (!tab) continue;
      const centre = section.offsetLeft + section.offsetWidth / 2;
      tab.classList.toggle("is-visible", centre > left && centre < left + board.clientWidth);
    }
    const g = thumbGeometry({
      scrollWidth: board.scrollWidth,
      clientWidth: board.clientWidth,
      scrollLeft: left,
      trackWidth,
    });
    this.bar.classList.toggle("is-overflowing", g.range > 0);
    if (g.width !== this.lastThumbW) {
      this.thumb.style.width = `${g.width}px`;
      this.lastThumbW = g.width;
    }
    this.thumb.style.transform = `translateX(${g.offset}px)`;
    this.bar.setAttribute("aria-valuenow", String(g.percent));
  }

  scrollRange() {
    return Math.max(0, this.corkboard.scrollWidth - this.corkboard.clientWidth);
  }

  positionForThumb(x) {
    const free = this.track.clientWidth - this.thumb.offsetWidth;
    return scrollForThumb(x, free, this.scrollRange());
  }

  pressThumb(event) {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    this.grab = { pointerId: event.pointerId, offset: event.clientX - this.thumb.getBoundingClientRect().left };
    this.thumb.setPointerCapture(event.pointerId);
    document.body.classList.add("is-scrubbing");
  }

  moveThumb(event) {
    if (!this.grab || event.pointerId !== this.grab.pointerId) return;
    const x = event.clientX - this.track.getBoundingClientRect().left - this.grab.offset;
    this.corkboard.scrollLeft = this.positionForThumb(x);
  }

  releaseThumb(event) {
    if (!this.grab || event.pointerId !== this.grab.pointerId) return;
    this.grab = null;
    document.body.classList.remove("is-scrubbing");
  }

  pressTrack(event) {
    if (event.button !== 0 || this.thumb.contains(event.target)) return;
    event.preventDefault();
    this.bar.focus({ preventScroll: true });
    const x = event.clientX - this.track.getBoundingClientRect().left - this.thumb.offsetWidth / 2;
    this.corkboard.scrollTo({ left: this.positionForThumb(x), behavior: "smooth" });
  }

  key(event) {
    const board = this.corkboard;
    if (event.key === "ArrowLeft") board.scrollBy({ left: -this.scrollStep(), behavior: "smooth" });
    else if (event.key === "ArrowRight") board.scrollBy({ left: this.scrollStep(), behavior: "smooth" });
    else if (event.key === "Home") board.scrollTo({ left: 0, behavior: "smooth" });
    else if (event.key === "End") board.scrollTo({ left: this.scrollRange(), behavior: "smooth" });
    else return;
    event.preventDefault();
  }

  // ---- Dragging a tab ----

  pressTab(event, tab) {
    if (event.button !== 0 || this.drag) return;
    const order0 = [...this.strip.children].map((t) => t.dataset.id);
    const drag = {
      tab,
      pointerId: event.pointerId,
      startX: event.clientX,
      offset: event.clientX - tab.getBoundingClientRect().left,
      active: false,
      order0,
    };
    drag.onKey = (e) => {
      if (e.key !== "Escape" || this.drag !== drag || !drag.active) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      this.endTab(drag, true);
    };
    this.drag = drag;
    tab.setPointerCapture(event.pointerId);
  }

  moveTab(event) {
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.active) {
      if (Math.abs(event.clientX - drag.startX) < TAB_DRAG_THRESHOLD) return;
      drag.active = true;
      drag.tab.classList.add("is-dragging");
      this.strip.classList.add("is-reordering");
      window.addEventListener("keydown", drag.onKey, true);
    }
    this.placeTab(drag, event.clientX);
    const stripLeft = this.strip.getBoundingClientRect().left - this.strip.scrollLeft;
    const layoutLeft = stripLeft + drag.tab.offsetLeft;
    drag.tab.style.transform = `translateX(${event.clientX - drag.offset - layoutLeft}px)`;
  }

  placeTab(drag, x) {
    const stripLeft = this.strip.getBoundingClientRect().left - this.strip.scrollLeft;
    const all = [...this.strip.children];
    const others = all.filter((t) => t !== drag.tab);
    const index = others.filter((t) => stripLeft + t.offsetLeft + t.offsetWidth / 2 < x).length;
    if (all.indexOf(drag.tab) === index) return;
    const before = new Map(others.map((t) => [t, t.getBoundingClientRect().left]));
    const layoutBefore = new Map(others.map((t) => [t, t.offsetLeft]));
    // The neighbours move around the dragged tab: moving the tab itself would take it out of
    // the document for a moment and lose its pointer capture.
    drag.tab.before(...others.slice(0, index));
    drag.tab.after(...others.slice(index));
    const moved = others.filter((t) => t.offsetLeft !== layoutBefore.get(t));
    // Each moved tab starts where it was seen and then glides to its new place.
    withoutTransition(moved, () => {
      for (const t of moved) t.style.transform = `translateX(${before.get(t) - (stripLeft + t.offsetLeft)}px)`;
    });
    for (const t of moved) t.style.transform = "";
  }

  releaseTab(event, cancelled) {
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.endTab(drag, cancelled);
  }

  endTab(drag, cancelled) {
    if (this.drag !== drag) return;
    this.drag = null;
    if (drag.tab.hasPointerCapture(drag.pointerId)) drag.tab.releasePointerCapture(drag.pointerId);
    if (!drag.active) return;
    window.removeEventListener("keydown", drag.onKey, true);
    this.suppressClick = true;
    setTimeout(() => {
      this.suppressClick = false;
    }, 0);
    const tabs = [...this.strip.children];
    drag.tab.classList.remove("is-dragging");
    this.strip.classList.remove("is-reordering");
    withoutTransition(tabs, () => {
      for (const t of tabs) t.style.transform = "";
    });
    const order = tabs.map((t) => t.dataset.id);
    if (cancelled || order.every((id, i) => id === drag.order0[i])) {
      this.rebuildTabs();
      return;
    }
    this.reorderColumns(order);
    this.rebuildTabs();
    this.section(drag.tab.dataset.id)?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "nearest" });
  }
}

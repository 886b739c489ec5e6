import { oncePerFrame } from "../layout.js";

// Draws only the items in and near the view of a long scrolling list: ten thousand posts drawn
// at once cost the page a gigabyte. The others stand as empty space of their measured height
// (the average of the measured ones until they have been drawn), so the scroll bar still tells
// the whole list.

// How far beyond the visible part items are drawn, in heights of the view, above and below.
const OVERSCAN = 1;
// A bound whatever the sizes say: a list that is not laid out yet measures nothing.
const MOST_DRAWN = 120;
const FIRST_GUESS = 120;
// Measuring can change the window it was made for; it settles within a few rounds.
const ROUNDS = 4;

function spacer() {
  const el = document.createElement("div");
  el.className = "posts__spacer";
  el.setAttribute("aria-hidden", "true");
  el.hidden = true;
  return el;
}

export class WindowedList {
  // `key(item)` names an item; `draw(item)` makes its element.
  constructor(container, { key, draw }) {
    this.container = container;
    this.key = key;
    this.draw = draw;
    this.items = [];
    this.heights = new Map(); // key -> the item's measured height
    this.drawn = new Map(); // key -> its element, for the items drawn now
    this.offsets = new Float64Array(1);
    this.before = spacer();
    this.after = spacer();
    const update = oncePerFrame(() => this.update());
    container.addEventListener("scroll", update, { passive: true });
    new ResizeObserver(update).observe(container);
  }

  // Shows `items` in this order; every drawn item is drawn again from its new state.
  show(items) {
    this.items = items;
    this.drawn.clear();
    if (items.length === 0) {
      this.container.replaceChildren();
      return;
    }
    this.update();
  }

  // Goes back to the start of the list.
  rewind() {
    this.container.scrollTop = 0;
  }

  // Draws what the current scroll position shows, measures it, and keeps the item at the top of
  // the view where it was while the sizes of the items above it become known.
  update() {
    const n = this.items.length;
    // A closed dialog's list has no boxes to measure.
    if (n === 0 || this.container.getClientRects().length === 0) return;
    const gap = parseFloat(getComputedStyle(this.container).rowGap) || 0;
    for (let round = 0; round < ROUNDS; round++) {
      this.layOut(gap);
      const top = this.container.scrollTop;
      const view = this.container.clientHeight;
      const start = this.indexAt(top - view * OVERSCAN);
      const last = this.indexAt(top + view * (1 + OVERSCAN));
      const end = Math.min(n, last + 1, start + MOST_DRAWN);
      const anchor = this.indexAt(top);
      const shift = top - this.offsets[anchor];
      this.place(start, end, gap);
      const resized = this.measure();
      // A short list grows with what was drawn into it, and then shows more.
      if (!resized && this.container.clientHeight === view) return;
      this.layOut(gap);
      this.fitSpacers(start, end, gap);
      const wanted = this.offsets[anchor] + shift;
      if (Math.abs(wanted - this.container.scrollTop) >= 1) this.container.scrollTop = wanted;
    }
  }

  // Scrolls the least that brings the item named `key` into view, if it is listed.
  reveal(key) {
    const index = this.items.findIndex((item) => this.key(item) === key);
    if (index < 0) return;
    for (let round = 0; round < ROUNDS; round++) {
      const top = this.offsets[index];
      const bottom = top + this.height(index);
      const from = this.container.scrollTop;
      const view = this.container.clientHeight;
      let to = from;
      if (top < from) to = top;
      else if (bottom > from + view) to = Math.min(top, bottom - view);
      if (Math.abs(to - from) < 1) return;
      this.container.scrollTop = to;
      this.update();
    }
  }

  height(index) {
    return this.offsets[index + 1] - this.offsets[index] - this.gap;
  }

  layOut(gap) {
    const n = this.items.length;
    let measured = 0;
    for (const h of this.heights.values()) measured += h;
    const guess = this.heights.size > 0 ? measured / this.heights.size : FIRST_GUESS;
    this.gap = gap;
    this.offsets = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) {
      const h = this.heights.get(this.key(this.items[i]));
      this.offsets[i + 1] = this.offsets[i] + (h ?? guess) + gap;
    }
  }

  // The last item that begins at or above `y`.
  indexAt(y) {
    let lo = 0;
    let hi = this.items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Puts the items from `start` to before `end` between the spacers, touching only what
  // changed, so that a drawn element keeps its place (and the focus it holds).
  place(start, end, gap) {
    const wanted = new Map();
    for (let i = start; i < end; i++) {
      const key = this.key(this.items[i]);
      wanted.set(key, this.drawn.get(key) || this.draw(this.items[i]));
    }
    const keep = new Set([this.before, this.after, ...wanted.values()]);
    for (const child of [...this.container.children]) if (!keep.has(child)) child.remove();
    let next = this.container.firstChild;
    for (const node of [this.before, ...wanted.values(), this.after]) {
      if (node === next) next = next.nextSibling;
      else this.container.insertBefore(node, next);
    }
    this.drawn = wanted;
    this.fitSpacers(start, end, gap);
  }

  // Each spacer stands for its items and the gaps between them; the list's own gap comes
  // between a spacer and the first or last drawn item.
  fitSpacers(start, end, gap) {
    const above = this.offsets[start] - gap;
    const below = this.offsets[this.items.length] - this.offsets[end] - gap;
    this.before.hidden = start === 0;
    this.before.style.height = `${Math.max(0, above)}px`;
    this.after.hidden = end === this.items.length;
    this.after.style.height = `${Math.max(0, below)}px`;
  }

  // Notes the drawn items' heights; tells whether any differs from what was assumed.
  measure() {
    let changed = false;
    for (const [key, el] of this.drawn) {
      const h = el.getBoundingClientRect().height;
      if (Math.abs((this.heights.get(key) ?? -1) - h) >= 0.5) {
        this.heights.set(key, h);
        changed = true;
      }
    }
    return changed;
  }
}

// A quick second click at the same spot (a double-click, or two clicks within PAIR_MS) was aimed
// at what stood there for the first. The first one's action may have moved the next card up into
// its place, turned ⏹ into ↻ or closed the dialog over another: the second must not act on what
// came. Areas whose items move or change under the pointer register here; clicks are followed
// page-wide, so that a click which closes one dialog does not act in what it uncovers.

const PAIR_MS = 500;
const PAIR_PX = 6;
const CONTROLS = "button, a, input, select, textarea, label, summary";

const areas = new Set();
// The last click that acted: a quick one at its spot is measured against it.
let last = null;

// A label hands its click on to its control: both are one thing.
function controlOf(target) {
  const el = target instanceof Element ? target : target?.parentElement;
  if (!el) return null;
  const control = el.closest(CONTROLS) || el;
  return control instanceof HTMLLabelElement && control.control ? control.control : control;
}

// What the user sees of a control: a change of any of it means another thing stands there.
function look(control) {
  const box = control.getBoundingClientRect();
  const text = control.matches(CONTROLS) ? control.textContent : "";
  return JSON.stringify([
    control.className,
    text,
    control.title,
    control.getAttribute("aria-pressed"),
    Math.round(box.left),
    Math.round(box.top),
  ]);
}

const near = (event, click) => Math.hypot(event.clientX - click.x, event.clientY - click.y) <= PAIR_PX;
const guarded = (el) => !!el && [...areas].some((area) => area.contains(el));

function onClick(event) {
  // A key that presses a button (detail 0) means every press.
  if (event.detail === 0) return;
  const control = controlOf(event.target);
  const now = performance.now();
  const paired =
    last !== null &&
    (event.detail > 1 || (!last.away && now - last.at < PAIR_MS && near(event, last)));
  if (paired && (last.guarded || guarded(control))) {
    const same = control !== null && control === last.control && control.isConnected && look(control) === last.look;
    // The engine's own double-click on an unchanged button would run its action twice, and the
    // first run may not have answered yet.
    const repeat = same && event.detail > 1 && control.matches("button");
    if (!same || repeat) {
      event.preventDefault();
      event.stopImmediatePropagation();
      return;
    }
  }
  last = {
    control,
    look: control && look(control),
    guarded: guarded(control),
    x: event.clientX,
    y: event.clientY,
    at: now,
    away: false,
  };
}

// A pointer that left the spot and came back clicks again on purpose.
function onMove(event) {
  if (last && !last.away && !near(event, last)) last.away = true;
}

// Holds the clicks inside `area` to the rule above; the page's clicks are followed from the
// first call on.
export function steadyClicks(area) {
  if (areas.size === 0) {
    window.addEventListener("click", onClick, true);
    window.addEventListener("pointermove", onMove, { capture: true, passive: true });
  }
  areas.add(area);
}

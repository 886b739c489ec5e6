// LinkedIn cleaner: promoted posts, suggestion modules, the messaging dock, the floating
// compose button and app prompts, hidden through the column runtime.
{
  const qz = window.__tessaline;
  const UNIT = '[data-id^="urn:li:"], [data-urn^="urn:li:"], .feed-shared-update-v2, [role="article"], article';
  const UNCHECKED_UNIT = UNIT.split(", ")
    .map((s) => `${s}:not([data-qz-checked]):not([data-qz-hidden] *)`)
    .join(", ");
  const ACTOR_LINE = ".update-components-actor__sub-description, .update-components-actor__description";
  const PROMOTED_LINE = /^\s*promoted\b/i;
  const PROMOTED_LABEL = /^(promoted|sponsored)$/i;
  const MODULE_HEADING =
    /^(add to your feed|people you may know|try premium( for free)?|linkedin news|today.s news and views|recommended for you|suggested for you|follow these|people also viewed|get the linkedin app|open in app)$/i;
  const HEADINGS = ["h2", "h3", '[role="heading"]']
    .map((s) => `${s}:not([data-qz-hidden]):not([data-qz-hidden] *)`)
    .join(", ");
  const COMPOSE_LABELS = new Set(["start a post", "create a post", "post"]);
  const PROMPT = /^(get (the )?app|open (in )?(the )?app|install|use (the )?app|download( the app)?)$/i;

  const visibleText = (el) => (el.innerText || "").trim();
  const textOf = (el) => (el.textContent || "").trim();

  // The actor block has a headline line and a sub-line; an ad says "Promoted" in either.
  function isPromoted(unit) {
    for (const line of unit.querySelectorAll(ACTOR_LINE)) if (PROMOTED_LINE.test(line.textContent || "")) return true;
    for (const span of unit.querySelectorAll("span")) {
      const text = textOf(span);
      if (text.length <= 9 && PROMOTED_LABEL.test(text)) return true;
    }
    return false;
  }

  function hidePromoted(doc) {
    for (const unit of doc.querySelectorAll(UNCHECKED_UNIT)) {
      unit.setAttribute("data-qz-checked", "1");
      if (isPromoted(unit)) qz.hide(unit, "promoted");
    }
  }

  function hideModules(doc) {
    for (const heading of doc.querySelectorAll(HEADINGS)) {
      const text = textOf(heading);
      if (text.length > 40 || !MODULE_HEADING.test(text)) continue;
      const parent = heading.parentElement;
      if (parent) qz.hide(parent.closest(`${UNIT}, section, aside`) || parent, "module");
    }
  }

  function reasonForFixedBox(box) {
    const label = (box.getAttribute("aria-label") || "").trim().toLowerCase();
    if (label.startsWith("messaging")) return "messaging";
    if (COMPOSE_LABELS.has(label)) return "fab";
    const text = visibleText(box);
    return text.length < 40 && PROMPT.test(text) ? "promo" : null;
  }

  function hideFixedBoxes(doc) {
    // Decide for every box first: a hide in between would make each innerText lay out again.
    const decided = qz.fixedBoxes(doc).map((box) => [box, reasonForFixedBox(box)]);
    for (const [box, reason] of decided) if (reason) qz.hide(box, reason);
  }

  if (qz) {
    qz.register((doc) => {
      hidePromoted(doc);
      hideModules(doc);
      hideFixedBoxes(doc);
    });
  }
}

// LinkedIn cleaner: promoted posts, suggestion modules, the messaging dock, the floating
// compose button and app prompts, hidden through the column runtime.
{
  const qz = window.__tessaline;
  const UNIT = '[data-id^="urn:li:"], [data-urn^="urn:li:"], .feed-shared-update-v2, [role="article"], article';
  const ACTOR_LINE = ".update-components-actor__sub-description, .update-components-actor__description";
  const PROMOTED_LINE = /^\s*promoted\b/i;
  const PROMOTED_LABEL = /^(promoted|sponsored)$/i;
  const MODULE_HEADING =
    /^(add to your feed|people you may know|try premium( for free)?|linkedin news|today.s news and views|recommended for you|suggested for you|follow these|people also viewed|get the linkedin app|open in app)$/i;
  const COMPOSE_LABELS = new Set(["start a post", "create a post", "post"]);
  const PROMPT = /^(get (the )?app|open (in )?(the )?app|install|use (the )?app|download( the app)?)$/i;

  // The actor block has a headline line and a sub-line; an ad says "Promoted" in either.
  function isPromoted(unit) {
    for (const line of unit.querySelectorAll(ACTOR_LINE)) if (PROMOTED_LINE.test(line.textContent || "")) return true;
    for (const span of unit.querySelectorAll("span")) {
      const text = qzText(span);
      if (text.length <= 9 && PROMOTED_LABEL.test(text)) return true;
    }
    return false;
  }

  function hidePromoted(doc) {
    for (const unit of qzTakeUnchecked(doc, UNIT)) if (isPromoted(unit)) qz.hide(unit, "promoted");
  }

  const moduleOf = (heading) => heading.parentElement.closest(`${UNIT}, section, aside`) || heading.parentElement;

  function fixedBoxReason(box) {
    const label = (box.getAttribute("aria-label") || "").trim().toLowerCase();
    if (label.startsWith("messaging")) return "messaging";
    if (COMPOSE_LABELS.has(label)) return "fab";
    return qzShortMatch(box, 40, PROMPT) && "promo";
  }

  if (qz) {
    qz.register((doc) => {
      hidePromoted(doc);
      qzHideDecided(qzModuleHeadings(doc, 'h2, h3, [role="heading"]', 40, MODULE_HEADING).map(moduleOf), () => "module");
      qzHideDecided(qz.fixedBoxes(doc), fixedBoxReason);
    });
  }
}

// Facebook cleaner: sponsored posts, suggestion modules and app prompts, hidden through the
// column runtime.
{
  const qz = window.__tessaline;
  const UNIT = '[role="article"], [data-pagelet^="FeedUnit"], [data-tracking-duration-id]';
  const UNCHECKED_UNIT = UNIT.split(", ")
    .map((s) => `${s}:not([data-qz-checked]):not([data-qz-hidden] *)`)
    .join(", ");
  const SPONSORED_MARKS = [
    'a[href*="/ads/about"]',
    'a[href*="ads/about"]',
    '[aria-label="Sponsored"]',
    'a[aria-label^="Sponsored"]',
    "[data-ad-preview]",
    "[data-ad-comet-preview]",
    "[data-ad-rendering-role]",
  ].join(", ");
  const LABEL_LINKS = 'a[role="link"], a[href*="__cft__"]';
  const SPONSORED = /^sponsored$/i;
  const MODULE_HEADING =
    /^(people you may know|suggested for you|suggested groups|groups you might like|pages you might like|reels and short videos|reels|stories|sponsored|try the facebook app|get the facebook app|install facebook)$/i;
  const PROMPT = /^(get (the )?app|open (in )?(the )?app|install( facebook)?|use (the )?app|download)$/i;
  const HEADINGS = ["h2", "h3", '[role="heading"]']
    .map((s) => `${s}:not([data-qz-hidden]):not([data-qz-hidden] *)`)
    .join(", ");
  const MODULE_CLIMB = 8;

  const visibleText = (el) => (el.innerText || "").trim();
  const textOf = (el) => (el.textContent || "").trim();

  // The body and the root are never a module's box, however shallow the heading sits.
  function climb(el, levels, stop) {
    let box = el;
    for (let i = 0; i < levels; i++) {
      const parent = box.parentElement;
      if (!parent || parent === document.body || parent === document.documentElement || stop(parent)) break;
      box = parent;
    }
    return box;
  }

  // The site splits the "Sponsored" label into pieces with hidden filler between them, so
  // only the rendered text of the link tells.
  function isSponsored(unit) {
    if (unit.querySelector(SPONSORED_MARKS)) return true;
    for (const link of unit.querySelectorAll(LABEL_LINKS)) {
      if ((link.textContent || "").length >= 9 && SPONSORED.test(visibleText(link))) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    const units = Array.from(doc.querySelectorAll(UNCHECKED_UNIT));
    for (const unit of units) unit.setAttribute("data-qz-checked", "1");
    // Decide for every unit before hiding any: a hide in between would make each innerText
    // lay the page out again.
    for (const unit of units.filter(isSponsored)) qz.hide(unit, "sponsored");
  }

  function hideModules(doc) {
    for (const heading of doc.querySelectorAll(HEADINGS)) {
      const text = textOf(heading);
      if (text.length > 40 || !MODULE_HEADING.test(text)) continue;
      const unit = heading.parentElement && heading.parentElement.closest(UNIT);
      qz.hide(unit || climb(heading, MODULE_CLIMB, (p) => p.getAttribute("role") === "main"), "module");
    }
  }

  function hidePrompts(doc) {
    const prompts = qz.fixedBoxes(doc).filter((box) => {
      const text = visibleText(box);
      return text.length < 40 && PROMPT.test(text);
    });
    for (const box of prompts) qz.hide(box, "promo");
  }

  if (qz) {
    qz.register((doc) => {
      hideSponsored(doc);
      hideModules(doc);
      hidePrompts(doc);
    });
  }
}

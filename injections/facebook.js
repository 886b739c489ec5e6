// Facebook cleaner: sponsored posts, suggestion modules and app prompts, hidden through the
// column runtime.
{
  const qz = window.__tessaline;
  const UNIT = '[role="article"], [data-pagelet^="FeedUnit"], [data-tracking-duration-id]';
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

  // The site splits the "Sponsored" label into pieces with hidden filler between them, so
  // only the rendered text of the link tells.
  function isSponsored(unit) {
    if (unit.querySelector(SPONSORED_MARKS)) return true;
    for (const link of unit.querySelectorAll(LABEL_LINKS)) {
      if ((link.textContent || "").length >= 9 && SPONSORED.test(qzVisibleText(link))) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    qzHideDecided(qzTakeUnchecked(doc, UNIT), (unit) => isSponsored(unit) && "sponsored");
  }

  const moduleOf = (heading) =>
    (heading.parentElement && heading.parentElement.closest(UNIT)) ||
    qzClimb(heading, 8, (parent) => parent.getAttribute("role") === "main");

  if (qz) {
    qz.register((doc) => {
      hideSponsored(doc);
      qzHideDecided(qzModuleHeadings(doc, 'h2, h3, [role="heading"]', 40, MODULE_HEADING).map(moduleOf), () => "module");
      qzHideDecided(qz.fixedBoxes(doc), (box) => qzShortMatch(box, 40, PROMPT) && "promo");
    });
  }
}

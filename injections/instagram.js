// Instagram cleaner: promo bars, the stories tray, sponsored posts and suggestion rows,
// hidden through the column runtime.
{
  const qz = window.__tessaline;
  const PROMO = /^(get (the )?app|open (in )?(the )?app|open instagram|use (the )?app|switch to (the )?app|install( instagram)?|download)$/i;
  const SPONSORED_MARKS = 'a[href*="/ads/about"], a[href*="ads/about"], [aria-label="Sponsored"], a[aria-label^="Sponsored"]';
  const SPONSORED_LABEL = /^(sponsored|paid partnership)$/i;
  const HEADER_DEPTH_PX = 120;
  const MODULE_HEADING = /^(suggested for you|suggested posts|suggested reels|suggested accounts|reels|trending|threads for you|you might like|see more from)/i;

  // Story rings are drawn on canvases, in a list much wider than tall.
  function isStoriesTray(list) {
    if (list.querySelectorAll(":scope > li canvas").length < 3) return false;
    const box = list.getBoundingClientRect();
    return box.width > 2 * box.height;
  }

  // The feed's own section holds the posts too; then only the list goes.
  function trayOf(list) {
    const box = list.closest('[role="presentation"], section');
    return box && !box.querySelector("article") ? box : list;
  }

  // Only a label in the header counts: a caption far below that merely contains the word
  // does not make the post an ad.
  function isSponsored(article) {
    if (article.querySelector(SPONSORED_MARKS)) return true;
    const top = article.getBoundingClientRect().top;
    for (const el of article.querySelectorAll("span, a, div")) {
      if ((el.textContent || "").length < 9) continue;
      if (el.getBoundingClientRect().top - top >= HEADER_DEPTH_PX) continue;
      if (SPONSORED_LABEL.test(qzVisibleText(el))) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    qzHideDecided(qzTakeUnchecked(doc, "article"), (article) => isSponsored(article) && "sponsored");
  }

  // A row is the heading's post, or the box around the heading that stops short of the feed:
  // never one that holds posts or most of the window.
  function rowOf(heading) {
    const article = heading.closest("article");
    if (article) return article;
    const tallest = 0.7 * window.innerHeight;
    return qzClimb(
      heading,
      8,
      (p) => p.getAttribute("role") === "main" || p.querySelector("article") !== null || p.getBoundingClientRect().height > tallest,
    );
  }

  if (qz) {
    qz.register((doc) => {
      qzHideDecided(qz.fixedBoxes(doc), (box) => qzShortMatch(box, 40, PROMO) && "promo");
      qzHideDecided(Array.from(doc.querySelectorAll(qzFresh("ul"))).filter(isStoriesTray).map(trayOf), () => "stories");
      hideSponsored(doc);
      qzHideDecided(qzModuleHeadings(doc, 'h2, h3, h4, [role="heading"]', 40, MODULE_HEADING).map(rowOf), () => "module");
    });
  }
}

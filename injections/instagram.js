// Instagram cleaner: promo bars, the stories tray, sponsored posts and suggestion rows,
// hidden through the column runtime.
{
  const qz = window.__tessaline;
  const PROMO = /^(get (the )?app|open (in )?(the )?app|open instagram|use (the )?app|switch to (the )?app|install( instagram)?|download)$/i;
  const SPONSORED_MARKS = 'a[href*="/ads/about"], a[href*="ads/about"], [aria-label="Sponsored"], a[aria-label^="Sponsored"]';
  const SPONSORED_LABEL = /^(sponsored|paid partnership)$/i;
  const HEADER_DEPTH_PX = 120;
  const MODULE_HEADING = /^(suggested for you|suggested posts|suggested reels|suggested accounts|reels|trending|threads for you|you might like|see more from)/i;
  const HEADINGS = ["h2", "h3", "h4", '[role="heading"]']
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

  function hidePromoBars(doc) {
    const bars = qz.fixedBoxes(doc).filter((box) => {
      const text = visibleText(box);
      return text.length < 40 && PROMO.test(text);
    });
    for (const box of bars) qz.hide(box, "promo");
  }

  // Story rings are drawn on canvases, in a list much wider than tall.
  function isStoriesTray(list) {
    if (list.querySelectorAll(":scope > li canvas").length < 3) return false;
    const box = list.getBoundingClientRect();
    return box.width > 2 * box.height;
  }

  function hideStoriesTray(doc) {
    const trays = Array.from(doc.querySelectorAll("ul:not([data-qz-hidden]):not([data-qz-hidden] *)")).filter(isStoriesTray);
    for (const list of trays) {
      const box = list.closest('[role="presentation"], section');
      // The feed's own section holds the posts too; then only the list goes.
      qz.hide(box && !box.querySelector("article") ? box : list, "stories");
    }
  }

  // Only a label in the header counts: a caption far below that merely contains the word
  // does not make the post an ad.
  function isSponsored(article) {
    if (article.querySelector(SPONSORED_MARKS)) return true;
    const top = article.getBoundingClientRect().top;
    for (const el of article.querySelectorAll("span, a, div")) {
      if ((el.textContent || "").length < 9) continue;
      if (el.getBoundingClientRect().top - top >= HEADER_DEPTH_PX) continue;
      if (SPONSORED_LABEL.test(visibleText(el))) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    const articles = Array.from(doc.querySelectorAll("article:not([data-qz-checked]):not([data-qz-hidden] *)"));
    for (const article of articles) article.setAttribute("data-qz-checked", "1");
    for (const article of articles.filter(isSponsored)) qz.hide(article, "sponsored");
  }

  // A row is the heading's post, or the box around the heading that stops short of the feed:
  // never one that holds posts or most of the window.
  function rowOf(heading) {
    const article = heading.closest("article");
    if (article) return article;
    const tallest = 0.7 * window.innerHeight;
    return climb(
      heading,
      MODULE_CLIMB,
      (p) => p.getAttribute("role") === "main" || p.querySelector("article") !== null || p.getBoundingClientRect().height > tallest,
    );
  }

  function hideModules(doc) {
    const rows = [];
    for (const heading of doc.querySelectorAll(HEADINGS)) {
      const text = textOf(heading);
      if (text.length <= 40 && MODULE_HEADING.test(text)) rows.push(rowOf(heading));
    }
    for (const row of rows) qz.hide(row, "module");
  }

  if (qz) {
    qz.register((doc) => {
      hidePromoBars(doc);
      hideStoriesTray(doc);
      hideSponsored(doc);
      hideModules(doc);
    });
  }
}

// X cleaner: promoted posts and in-feed modules, hidden through the column runtime.
{
  const qz = window.__tessaline;
  const CELL = 'div[data-testid="cellInnerDiv"]';
  const POST = 'article[data-testid="tweet"]';
  const AD_LABEL = /^(ad|promoted)$/i;
  const MODULE_HEADING = /^(who to follow|trending now|what.s happening|subscribe to premium|you might like|more tweets|discover more)$/i;
  const MODULE_FOLLOWERS = 6;

  const cellOf = (el) => el.closest(CELL) || el.closest("article") || el;

  // The post's own words sit in tweetText: a post that says "Ad" is not an ad.
  function isAd(post) {
    if (post.querySelector('[data-testid="placementTracking"]')) return true;
    for (const span of post.querySelectorAll("span")) {
      const text = qzText(span);
      if (text.length <= 8 && AD_LABEL.test(text) && !span.closest('[data-testid="tweetText"]')) return true;
    }
    return false;
  }

  function hidePromoted(doc) {
    for (const post of qzTakeUnchecked(doc, POST)) if (isAd(post)) qz.hide(cellOf(post), "promoted");
  }

  // A module is a heading cell followed by its own cells (user cells, topics); the next post
  // ends it.
  function hideModules(doc) {
    for (const heading of doc.querySelectorAll(`${CELL}:not([data-qz-hidden]) h2`)) {
      const text = qzText(heading);
      if (text.length > 40 || !MODULE_HEADING.test(text)) continue;
      const cell = heading.closest(CELL);
      qz.hide(cell, "module");
      let next = cell.nextElementSibling;
      for (let i = 0; i < MODULE_FOLLOWERS && next; i++, next = next.nextElementSibling) {
        if (!next.matches(CELL) || next.querySelector(POST)) break;
        qz.hide(next, "module");
      }
    }
  }

  if (qz) {
    qz.register((doc) => {
      hidePromoted(doc);
      hideModules(doc);
    });
  }
}

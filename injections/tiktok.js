// TikTok cleaner: sound off once per column, promo bars and sponsored videos, hidden through
// the column runtime.
{
  const qz = window.__tessaline;
  const MUTED_KEY = "tessaline.tiktok.mutedOnce";
  const SOUND_ON = 'button[aria-label="Volume"][aria-pressed="true"]';
  const PROMO = /^(get (the )?app|open (in )?(the )?app|open tiktok|use (the )?app|download( now)?|install)$/i;
  const ITEM = '[data-e2e="recommend-list-item-container"], [data-e2e="feed-video"], [data-e2e="explore-item"], article';
  const AD_MARKS = '[data-e2e="ad-tag"], [data-e2e="sponsored-tag"], a[href*="/ads/"]';
  const AD_LABEL = /^(sponsored|ad|promoted|paid partnership)$/i;

  let soundSeen = false;

  // Each column has its own profile and so its own local storage: it is muted once in its
  // life, and a user who turns the sound back on is never overruled. Without storage the
  // flag above still limits it to one click per page load.
  function muteOnce(doc) {
    if (soundSeen) return;
    const button = doc.querySelector(SOUND_ON);
    if (!button) return;
    soundSeen = true;
    let store = null;
    try {
      store = window.localStorage;
      if (store.getItem(MUTED_KEY) === "1") return;
    } catch {
      store = null;
    }
    button.click();
    try {
      if (store) store.setItem(MUTED_KEY, "1");
    } catch {
      // A full or refused storage: the page-load flag is the only memory.
    }
  }

  function isSponsored(item) {
    if (item.querySelector(AD_MARKS)) return true;
    for (const el of item.querySelectorAll("span, div, a")) {
      if ((el.textContent || "").length < 2) continue;
      const text = qzVisibleText(el);
      if (text.length <= 20 && AD_LABEL.test(text)) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    qzHideDecided(qzTakeUnchecked(doc, ITEM), (item) => isSponsored(item) && "sponsored");
  }

  if (qz) {
    qz.register((doc) => {
      muteOnce(doc);
      qzHideDecided(qz.fixedBoxes(doc), (box) => qzShortMatch(box, 40, PROMO) && "promo");
      hideSponsored(doc);
    });
  }
}

// TikTok cleaner: sound off once per column, promo bars and sponsored videos, hidden through
// the column runtime.
{
  const qz = window.__tessaline;
  const MUTED_KEY = "tessaline.tiktok.mutedOnce";
  const SOUND_ON = 'button[aria-label="Volume"][aria-pressed="true"]';
  const PROMO = /^(get (the )?app|open (in )?(the )?app|open tiktok|use (the )?app|download( now)?|install)$/i;
  const ITEM = '[data-e2e="recommend-list-item-container"], [data-e2e="feed-video"], [data-e2e="explore-item"], article';
  const UNCHECKED_ITEM = ITEM.split(", ")
    .map((s) => `${s}:not([data-qz-checked]):not([data-qz-hidden] *)`)
    .join(", ");
  const AD_MARKS = '[data-e2e="ad-tag"], [data-e2e="sponsored-tag"], a[href*="/ads/"]';
  const AD_LABEL = /^(sponsored|ad|promoted|paid partnership)$/i;

  const visibleText = (el) => (el.innerText || "").trim();
  let soundSeen = false;

  function storage() {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  }

  // Each column has its own profile and so its own local storage: it is muted once in its
  // life, and a user who turns the sound back on is never overruled.
  function muteOnce(doc) {
    if (soundSeen) return;
    const button = doc.querySelector(SOUND_ON);
    if (!button) return;
    soundSeen = true;
    const store = storage();
    let muted = false;
    try {
      muted = store !== null && store.getItem(MUTED_KEY) === "1";
    } catch {
      muted = false;
    }
    if (muted) return;
    button.click();
    try {
      if (store) store.setItem(MUTED_KEY, "1");
    } catch {
      // Without storage the page-load flag above is the only memory.
    }
  }

  function hidePromoBars(doc) {
    const bars = qz.fixedBoxes(doc).filter((box) => {
      const text = visibleText(box);
      return text.length < 40 && PROMO.test(text);
    });
    for (const box of bars) qz.hide(box, "promo");
  }

  function isSponsored(item) {
    if (item.querySelector(AD_MARKS)) return true;
    for (const el of item.querySelectorAll("span, div, a")) {
      const length = (el.textContent || "").length;
      if (length < 2) continue;
      const text = visibleText(el);
      if (text.length <= 20 && AD_LABEL.test(text)) return true;
    }
    return false;
  }

  function hideSponsored(doc) {
    const items = Array.from(doc.querySelectorAll(UNCHECKED_ITEM));
    for (const item of items) item.setAttribute("data-qz-checked", "1");
    for (const item of items.filter(isSponsored)) qz.hide(item, "sponsored");
  }

  if (qz) {
    qz.register((doc) => {
      muteOnce(doc);
      hidePromoBars(doc);
      hideSponsored(doc);
    });
  }
}

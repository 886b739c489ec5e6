// Threads cleaner: app promo bars and suggestion modules, hidden through the column runtime.
{
  const qz = window.__tessaline;
  const PROMO = /^(get (the )?app|download|open (in )?app|install)$/i;
  const MODULE_HEADING = /^(suggested for you|trending|threads for you|you might like)$/i;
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
    // Read every text first, then hide: each hide changes the layout innerText reads.
    const bars = qz.fixedBoxes(doc).filter((box) => {
      const text = visibleText(box);
      return text.length < 24 && PROMO.test(text);
    });
    for (const box of bars) qz.hide(box, "promo");
  }

  function hideModules(doc) {
    const headings = "h2:not([data-qz-hidden]):not([data-qz-hidden] *), h3:not([data-qz-hidden]):not([data-qz-hidden] *)";
    for (const heading of doc.querySelectorAll(headings)) {
      const text = textOf(heading);
      if (text.length > 40 || !MODULE_HEADING.test(text)) continue;
      qz.hide(climb(heading, MODULE_CLIMB, (p) => p.getAttribute("role") === "main"), "module");
    }
  }

  if (qz) {
    qz.register((doc) => {
      hidePromoBars(doc);
      hideModules(doc);
    });
  }
}

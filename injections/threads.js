// Threads cleaner: app promo bars and suggestion modules, hidden through the column runtime.
{
  const qz = window.__tessaline;
  const PROMO = /^(get (the )?app|download|open (in )?app|install)$/i;
  const MODULE_HEADING = /^(suggested for you|trending|threads for you|you might like)$/i;
  const moduleOf = (heading) => qzClimb(heading, 8, (parent) => parent.getAttribute("role") === "main");

  if (qz) {
    qz.register((doc) => {
      qzHideDecided(qz.fixedBoxes(doc), (box) => qzShortMatch(box, 24, PROMO) && "promo");
      qzHideDecided(qzModuleHeadings(doc, "h2, h3", 40, MODULE_HEADING).map(moduleOf), () => "module");
    });
  }
}

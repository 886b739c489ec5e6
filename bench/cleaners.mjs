// Cost of the column runtime and each network's cleaner on a long feed, in Debian's chromium:
// a feed of 1,000 units (5% promoted) added in one burst, then bursts of 20 more units, then a
// mutation storm. Reports the first run over the whole feed, the median and worst run over
// the bursts, and the runs per second during the storm, for the idle-callback path and for
// the path without one (WebKitGTK's).
//   node bench/cleaners.mjs            (./dev bench runs it)
import { useColumnBrowserOnce, openColumn, PLATFORMS } from "../tests/web/support/column_page.mjs";

const UNITS = 1000;
const BURSTS = 40;
const BURST_UNITS = 20;
const STORM_MS = 3000;

// One feed unit of each network: enough nesting and links to cost what a real one costs.
const UNIT_BUILDERS = {
  x: (i, ad) => `<div data-testid="cellInnerDiv"><div><div><article data-testid="tweet"><div><div data-testid="User-Name"><a href="/u${i}"><span>User ${i}</span></a><span>@u${i}</span><span>·</span><time>3h</time></div>
    <div data-testid="tweetText"><span>Post number ${i} with some words that make it look like a real post about things.</span></div>
    <div role="group"><button><span>12</span></button><button><span>3</span></button><button><span>40</span></button><button><span>Share</span></button></div>
    ${ad ? "<div><span>Ad</span></div>" : ""}</div></article></div></div></div>`,
  threads: (i) => `<div><div><div><a href="/@u${i}"><span>u${i}</span></a><time>2h</time></div><div><span>Thread ${i}: a few lines of text, the way people write on Threads every day.</span></div>
    <div><button>Like</button><button>Reply</button><button>Repost</button><button>Share</button></div></div></div>`,
  facebook: (i, ad) => `<div role="article"><div><h3><a role="link" href="/p${i}"><span>Person ${i}</span></a></h3>
    <a role="link" href="/p${i}/posts/${i}?__cft__[0]=x">${ad ? '<span>Spon</span><span style="display:none">q</span><span>sored</span>' : "<span>5h</span>"}</a></div>
    <div><div><span>Status ${i}: a post with some text that people write on Facebook, long enough to wrap.</span></div></div>
    <div><a role="link" href="/p${i}/likes">42 reactions</a><a role="link" href="/p${i}/comments">7 comments</a></div>
    <div><div role="button">Like</div><div role="button">Comment</div><div role="button">Share</div></div></div>`,
  linkedin: (i, ad) => `<div class="feed-shared-update-v2" data-urn="urn:li:activity:${i}"><div class="update-components-actor"><a href="/in/u${i}"><span>Member ${i}</span></a>
    <span class="update-components-actor__description">Engineer at Company ${i}</span><span class="update-components-actor__sub-description">${ad ? "Promoted" : "1d • Edited"}</span></div>
    <div><span>An update from member ${i} about work, with the usual words and a few more of them.</span></div>
    <div><button>Like</button><button>Comment</button><button>Repost</button><button>Send</button></div></div>`,
  instagram: (i, ad) => `<article><div><header><div><a href="/u${i}"><span>u${i}</span></a></div>${ad ? "<div><span>Sponsored</span></div>" : "<div><span>Original audio</span></div>"}</header>
    <div style="height: 300px"><img alt=""></div><div><section><button>Like</button><button>Comment</button><button>Share</button></section>
    <div><span>1,234 likes</span></div><div><span>u${i}</span> <span>Caption ${i} with hashtags and a few words about the photo.</span></div></div></div></article>`,
  tiktok: (i, ad) => `<div data-e2e="recommend-list-item-container"><div><div data-e2e="feed-video"><div><video muted></video></div></div>
    <section><button>Like</button><button>Comment</button><button>Share</button></section></div>
    <div><a href="/@u${i}"><span>u${i}</span></a><div><span>Video ${i}: a caption for the clip with a few words and #tags</span></div>${ad ? "<div><span>Sponsored</span></div>" : ""}</div></div>`,
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const ms = (x) => `${x.toFixed(2)} ms`;

// Times every callback the runtime hands to the engine's scheduling calls; the page's own
// calls go to the untouched originals again once the column script has run.
const TIME_RUNS = `(() => {
  window.__qzCost = [];
  const saved = {};
  for (const name of ["requestIdleCallback", "requestAnimationFrame", "setTimeout"]) {
    const original = window[name];
    if (typeof original !== "function") continue;
    saved[name] = original;
    window[name] = function (callback, ...rest) {
      return original.call(window, function (...args) {
        const start = performance.now();
        try { return callback.apply(this, args); } finally { window.__qzCost.push(performance.now() - start); }
      }, ...rest);
    };
  }
  window.__qzRestore = () => Object.assign(window, saved);
})();`;

async function measure(context, base, platform, idle) {
  const page = await openColumn(context, `${base}/blank.html`, {
    platform,
    idle,
    before: [TIME_RUNS],
    after: ["window.__qzRestore();"],
  });
  const build = UNIT_BUILDERS[platform];
  const waitRun = (since) => page.waitForFunction((n) => window.__qzRuns > n, since, { polling: 5, timeout: 10000 });

  await page.waitForTimeout(300);
  const first = await page.evaluate(
    ({ src, units }) => {
      const build = new Function(`return (${src})`)();
      let html = "";
      for (let i = 0; i < units; i++) html += build(i, i % 20 === 7);
      window.__qzCost.length = 0;
      window.__qzAdvance(5000); // the first run also walks the fixed boxes
      document.getElementById("feed").insertAdjacentHTML("beforeend", html);
      return window.__qzRuns;
    },
    { src: build.toString(), units: UNITS },
  );
  await waitRun(first);
  const firstCost = await page.evaluate(() => Math.max(...window.__qzCost));

  const burstCosts = [];
  for (let b = 0; b < BURSTS; b++) {
    const since = await page.evaluate(
      ({ src, from, count }) => {
        const build = new Function(`return (${src})`)();
        let html = "";
        for (let i = from; i < from + count; i++) html += build(i, i % 20 === 7);
        window.__qzCost.length = 0;
        document.getElementById("feed").insertAdjacentHTML("beforeend", html);
        return window.__qzRuns;
      },
      { src: build.toString(), from: UNITS + b * BURST_UNITS, count: BURST_UNITS },
    );
    await waitRun(since);
    burstCosts.push(...(await page.evaluate(() => window.__qzCost.slice())));
    await page.waitForTimeout(60);
  }

  const storm = await page.evaluate(async (duration) => {
    const feed = document.getElementById("feed");
    const startRuns = window.__qzRuns;
    const start = performance.now();
    let changes = 0;
    while (performance.now() - start < duration) {
      const p = document.createElement("p");
      p.textContent = "tick";
      feed.append(p);
      p.remove();
      changes++;
      await new Promise((r) => setTimeout(r, 2));
    }
    const seconds = (performance.now() - start) / 1000;
    return { runsPerSecond: (window.__qzRuns - startRuns) / seconds, changesPerSecond: changes / seconds };
  }, STORM_MS);

  const hidden = await page.evaluate(() => document.querySelectorAll("[data-qz-hidden]").length);
  await page.close();
  return { firstCost, median: median(burstCosts), worst: Math.max(...burstCosts), storm, hidden };
}

const env = await useColumnBrowserOnce();
try {
  const total = UNITS + BURSTS * BURST_UNITS;
  console.log(`feed: ${UNITS} units (5% promoted), then ${BURSTS} bursts of ${BURST_UNITS}; storm: one change every 2 ms for ${STORM_MS / 1000} s`);
  for (const { label, idle } of [
    { label: "without requestIdleCallback (WebKitGTK's path)", idle: false },
    { label: "with requestIdleCallback", idle: true },
  ]) {
    console.log(`\n${label}`);
    console.log("network     first run   median run  worst run   runs/s in storm (changes/s)  hidden");
    for (const platform of PLATFORMS) {
      const r = await measure(env.browser.context, env.server.base, platform, idle);
      console.log(
        `${platform.padEnd(11)} ${ms(r.firstCost).padEnd(11)} ${ms(r.median).padEnd(11)} ${ms(r.worst).padEnd(11)} ` +
          `${r.storm.runsPerSecond.toFixed(1).padEnd(6)} (${r.storm.changesPerSecond.toFixed(0)})`.padEnd(29) +
          ` ${r.hidden}${platform === "threads" ? "" : ` of ${total / 20} promoted`}`,
      );
    }
  }
} finally {
  await env.close();
}

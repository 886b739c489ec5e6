// The six networks' recipes against their fixture composers: a real post, a post followed by
// the site's return to its feed, a dry run, a login wall, the site's own error, and a site that
// never confirms. Every row asserts exactly one post or none.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { usePosterSites, attachment, assertWaited, CHECK_TEXT, MOBILE_UA } from "./support/poster_page.mjs";

const LOGGED_OUT = "not logged in on this profile — log in from the column first";
const TEXT = "Morning all!\nTwo lines & a link: https://example.com/?a=1&b=2 — ünïcode ✓ {}";
const norm = (t) => t.replace(/\s+/g, " ").trim();

const png = (name, size = 5000) => attachment(name, "image/png", size);
const NETWORKS = {
  x: { media: [png("one.png"), png("two.png", 7000)], error: "Something went wrong, but don’t fret — let’s give it another shot." },
  threads: { media: [png("one.png")], error: "Something went wrong. Try again." },
  facebook: { media: [attachment("photo.jpg", "image/jpeg", 6000)], error: "Something went wrong. We couldn't post this." },
  linkedin: { media: [png("chart.png")], error: "Something went wrong. Please try again." },
  instagram: {
    media: [attachment("a.jpg", "image/jpeg", 4000), attachment("b.jpg", "image/jpeg", 4100)],
    error: "Something went wrong. Your post couldn't be shared.",
    ready: "uploader reached — nothing was uploaded",
  },
  tiktok: { media: [attachment("clip.mp4", "video/mp4", 9000)], error: "Something went wrong. Please try again.", ready: "uploader reached — nothing was uploaded" },
};

const env = usePosterSites({ before, after }, Object.keys(NETWORKS));

const filesOf = (media) => media.map((m) => ({ name: m.name, size: m.bytes.length, type: m.type }));

for (const [platform, network] of Object.entries(NETWORKS)) {
  describe(`${platform} recipe`, () => {
    const site = () => env.sites[platform];

    // [name, fixture options, what to check]
    const SCENARIOS = [
      [
        "posts the text and the attachments once",
        null,
        async (poster, s) => {
          assert.deepEqual(
            poster.states.map((x) => x.state),
            ["waiting", "armed", "posting", "posted"],
          );
          assert.equal(poster.states[1].message, "Post is ready to be pressed");
          assert.equal(poster.states[2].message, "clicked post");
          assert.deepEqual(poster.presses.map((p) => p.answer), [true]);
          assert.match(s.message, /^posted at \d{1,2}:\d\d:\d\d/);
          assert.equal(s.clicked, true);
          assert.equal(poster.pushes, 1);
          const [post] = await poster.assertPosts(site(), 1);
          assert.equal(post.text, norm(TEXT));
          assert.deepEqual(post.files, filesOf(network.media));
        },
      ],
      [
        "posts once when the site goes back to its feed after Post",
        { after: "navigate" },
        async (poster, s) => {
          assert.equal(s.state, "posted", JSON.stringify(poster.states));
          assert.equal(s.clicked, true);
          await poster.assertPosts(site(), 1);
        },
      ],
      [
        "reports the site's own error after Post",
        { after: "error" },
        async (poster, s) => {
          assert.deepEqual([s.state, s.message, s.clicked], ["error", network.error, true]);
          await poster.assertPosts(site(), 1);
        },
      ],
      [
        "gives up 22 s after Post when the site never confirms (20 s, and 2 s for the started MiB of attachments)",
        { after: "silent" },
        async (poster, s) => {
          assert.deepEqual([s.state, s.message, s.clicked], ["error", "site did not confirm the post", true]);
          assertWaited(poster.since("clicked"), 22000);
          await poster.assertPosts(site(), 1);
        },
      ],
      [
        "reports a login wall",
        { login: true },
        async (poster, s) => {
          assert.deepEqual([s.state, s.message, s.clicked], ["error", LOGGED_OUT, false]);
          await poster.assertPosts(site(), 0);
        },
      ],
    ];

    for (const [name, fixture, check] of SCENARIOS) {
      test(name, () => env.run(platform, { text: TEXT, media: network.media, fixture }, async (poster) => check(poster, await poster.run())));
    }

    test("a dry run stops where Post would be pressed", () =>
      env.run(platform, { text: CHECK_TEXT, check: true }, async (poster) => {
        const s = await poster.run();
        assert.deepEqual([s.state, s.message, s.clicked], ["ready", network.ready || "composer reached with the text — Post not pressed", false]);
        assert.equal(poster.pushes, 0);
        await poster.assertPosts(site(), 0);
      }));
  });
}

describe("facebook with the mobile user agent", () => {
  // The mobile site's composer is a page of its own, whose text box has no telling label, and
  // the site goes back to the feed once it has the post.
  test("types into the full-page composer and posts once", () =>
    env.run("facebook", { text: TEXT, media: NETWORKS.facebook.media, userAgent: MOBILE_UA }, async (poster) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.clicked], ["posted", true]);
      assert.equal(await poster.eval(() => location.pathname + location.search), "/?posted=1");
      const [post] = await poster.assertPosts(env.sites.facebook, 1);
      assert.deepEqual([post.path, post.text, post.files], ["/composer/", norm(TEXT), filesOf(NETWORKS.facebook.media)]);
    }));
});

// The poster script's own behaviour, common to every network, on the fixture composers: the
// page interface and its status, attachment intake, the double-post guard, typing, handing
// files over, the time limits of each branch, and what counts as rendered. Every scenario
// asserts exactly one post or none.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { usePosterSites, attachment, posterInitScript, posterConfig, CHECK_TEXT, PIECE } from "./support/poster_page.mjs";

const MIB = 1048576;
const png = (name, size = 5000) => attachment(name, "image/png", size);
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

const env = usePosterSites({ before, after }, ["x", "facebook", "instagram"]);
const withPoster = env.run;

describe("page interface", () => {
  test("publishes the status, receive, finish, press and the configuration", async () => {
    await withPoster("x", { text: "hi", media: [png("a.png"), png("b.png")] }, async (poster, site) => {
      const first = await poster.eval(() => ({
        keys: Object.keys(window.__qzPoster).sort(),
        config: window.__qzPoster.config,
        status: window.__qzPoster.status,
      }));
      assert.deepEqual(first.keys, ["config", "finish", "press", "receive", "status"]);
      assert.deepEqual(first.config, { platform: "x", media: 2 });
      const { since, boot, ...rest } = first.status;
      assert.deepEqual(rest, { state: "waiting", message: "", composer: false, mediaReceived: 0, mediaAttached: false, clicked: false });
      assert.equal(since, Date.parse("2026-03-02T09:00:01Z"));
      assert.match(boot, new RegExp(`^${since.toString(36)}[0-9a-z]{0,6}$`));
      await poster.page.reload();
      const second = await poster.status();
      assert.notEqual(second.boot, boot, "a new document has a new boot");
      await poster.assertPosts(site, 0);
    });
  });

  // A platform without a recipe, including names every object answers to.
  for (const platform of ["mastodon", "toString", "__proto__"]) {
    test(`no recipe for "${platform}": an error and no loop`, async () => {
      const countLoops = "window.__loops = 0; const realSetInterval = window.setInterval; window.setInterval = (fn, ms, ...rest) => { if (ms === 300) window.__loops++; return realSetInterval(fn, ms, ...rest); };";
      await withPoster("x", { platform, text: "hi", path: "/intent/post?text=hi", before: [countLoops] }, async (poster, site) => {
        await poster.advance(3000);
        const s = await poster.status();
        assert.deepEqual([s.state, s.message], ["error", `no poster recipe for ${platform}`]);
        assert.equal(await poster.eval(() => window.__loops), 0);
        await poster.assertPosts(site, 0);
      });
    });
  }

  test("media that is not a list counts as no attachments", async () => {
    const config = { ...posterConfig({ platform: "x", text: "media-less" }), media: "a.png" };
    await withPoster("x", { text: "media-less", script: posterInitScript(config) }, async (poster, site) => {
      assert.equal(await poster.eval(() => window.__qzPoster.config.media), 0);
      const s = await poster.run();
      assert.equal(s.state, "posted");
      const [post] = await poster.assertPosts(site, 1);
      assert.deepEqual(post.files, []);
    });
  });

  test("an exception inside a pass is reported", async () => {
    const breakLookups = `document.addEventListener("DOMContentLoaded", () => {
      const find = Document.prototype.querySelector;
      Document.prototype.querySelector = function (selector) {
        if (String(selector).includes("tweetTextarea")) throw new Error("boom");
        return find.call(this, selector);
      };
    });`;
    await withPoster("x", { text: "hi", after: [breakLookups] }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "poster exception: boom"]);
      await poster.assertPosts(site, 0);
    });
  });
});

describe("attachment intake", () => {
  test("pieces of 1 MiB are assembled into the announced files, an empty file by its finish alone", async () => {
    const media = [png("big.png", 2.5 * MIB), png("empty.png", 0), png("exact.png", PIECE)];
    await withPoster("x", { text: "three files", media }, async (poster, site) => {
      await poster.run({ until: (s) => s.mediaAttached });
      const picked = await poster.eval(async () => {
        const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
        const files = document.querySelector('input[data-testid="fileInput"]').files;
        return Promise.all(Array.from(files, async (f) => ({ name: f.name, type: f.type, hash: hex(await crypto.subtle.digest("SHA-256", await f.arrayBuffer())) })));
      });
      assert.deepEqual(
        picked,
        media.map((m) => ({ name: m.name, type: m.type, hash: sha256(m.bytes) })),
      );
      const s = await poster.run();
      assert.equal(s.state, "posted");
      const [post] = await poster.assertPosts(site, 1);
      assert.deepEqual(post.files.map((f) => f.size), [2.5 * MIB, 0, PIECE]);
    });
  });

  // Each piece is kept as a Blob the moment it arrives, and the file is made of those Blobs:
  // the page never holds the decoded bytes of a large file, nor a second copy of them at finish.
  // Engines without their own base64 decoder for byte arrays take the same bytes through atob.
  for (const decoder of ["engine", "atob"]) test(`a file of many pieces (${decoder} decoder): one Blob per piece as it arrives, the file made of them, bytes exact`, async () => {
    const withoutEngineDecoder = "delete Uint8Array.fromBase64;";
    // Counts the engine decoder's uses, so this case cannot pass on the atob path unseen.
    const countEngineDecodes = `(() => {
      const real = Uint8Array.fromBase64;
      window.__engineDecodes = 0;
      Uint8Array.fromBase64 = (...args) => (window.__engineDecodes++, real.apply(Uint8Array, args));
    })();`;
    const countBlobs = `(() => {
      const RealBlob = window.Blob;
      const RealFile = window.File;
      const seen = (window.__blobs = { made: 0, largest: 0, fileParts: [] });
      window.Blob = class extends RealBlob {
        constructor(parts, options) {
          super(parts, options);
          seen.made += 1;
          seen.largest = Math.max(seen.largest, this.size);
        }
      };
      window.File = class extends RealFile {
        constructor(parts, name, options) {
          super(parts, name, options);
          seen.fileParts.push(Array.from(parts, (p) => (p instanceof RealBlob ? "Blob" : Object.prototype.toString.call(p))));
        }
      };
    })();`;
    const media = [png("long.png", 17 * PIECE + 5)];
    const before = [countBlobs, decoder === "atob" ? withoutEngineDecoder : countEngineDecodes];
    await withPoster("x", { text: "many pieces", media, before }, async (poster, site) => {
      const first = await poster.run({ until: (s) => s.composer, push: false });
      poster.lastBoot = first.boot;
      const made = [];
      await poster.push(async () => made.push(await poster.eval(() => window.__blobs.made)));
      assert.deepEqual(made, Array.from({ length: 18 }, (_, k) => k + 1), "a Blob for each piece, made as it arrives");
      const seen = await poster.eval(() => window.__blobs);
      assert.equal(seen.largest, PIECE);
      assert.deepEqual(seen.fileParts, [Array(18).fill("Blob")], "the file is made of the pieces' Blobs");
      assert.equal(await poster.eval(() => window.__engineDecodes ?? 0), decoder === "engine" ? 18 : 0);
      const picked = await poster.run({ until: (s) => s.mediaAttached });
      assert.equal(picked.mediaReceived, 1);
      const hash = await poster.eval(async () => {
        const file = document.querySelector('input[data-testid="fileInput"]').files[0];
        const digest = await crypto.subtle.digest("SHA-256", await file.arrayBuffer());
        return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
      });
      assert.equal(hash, sha256(media[0].bytes));
      assert.equal((await poster.run()).state, "posted");
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.files[0].size, 17 * PIECE + 5);
    });
  });

  test("pieces and finishes for an index that names no attachment are ignored", async () => {
    await withPoster("x", { text: "one file", media: [png("a.png", 10)] }, async (poster, site) => {
      await poster.run({ until: (s) => s.composer, push: false });
      const s = await poster.eval(() => {
        const qz = window.__qzPoster;
        for (const index of [1, -1, 0.5, "0", null]) {
          qz.receive(index, "AAAAAAAAAAAAAA==");
          qz.finish(index);
        }
        return qz.status;
      });
      assert.equal(s.mediaReceived, 0);
      assert.equal((await poster.run()).state, "posted");
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.files[0].size, 10);
    });
  });

  test("a file that reaches a new document short is dropped, and the whole file pushed again", async () => {
    const media = [png("big.png", 2.5 * MIB)];
    await withPoster("x", { text: "short file", media }, async (poster, site) => {
      const first = await poster.run({ until: (s) => s.composer, push: false });
      poster.lastBoot = first.boot;
      // The page changes after the first piece; the rest and the finish reach the new document.
      await poster.push(async (i, k) => {
        if (k === 0) await poster.page.reload();
      });
      const reloaded = await poster.status();
      assert.notEqual(reloaded.boot, first.boot);
      assert.equal(reloaded.mediaReceived, 0, "the short file was not taken");
      const s = await poster.run();
      assert.equal(s.state, "posted", JSON.stringify(poster.states));
      assert.equal(poster.pushes, 2);
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.files[0].size, 2.5 * MIB);
    });
  });
});

describe("double-post guard", () => {
  // Reads, at the moment the site sees the Post press, what the page already recorded.
  const watchPress = `document.addEventListener("click", () => {
    if (!window.__qzPoster) return;
    window.__atPress = window.__atPress || { clicked: window.__qzPoster.status.clicked, mark: sessionStorage.getItem("__qzPoster:post-test") };
  }, true);`;

  test("the click is recorded before Post is pressed, and a reload after it never posts again", async () => {
    await withPoster("x", { text: "once only", fixture: { after: "silent" }, after: [watchPress] }, async (poster, site) => {
      await poster.run({ until: (s) => s.state === "posting" });
      assert.deepEqual(await poster.eval(() => window.__atPress), { clicked: true, mark: "1" });
      await poster.page.reload();
      const resumed = await poster.status();
      assert.deepEqual([resumed.state, resumed.message, resumed.clicked], ["posting", "resumed after navigation", true]);
      const s = await poster.run();
      assert.deepEqual([s.state, s.message, s.clicked], ["error", "site did not confirm the post", true]);
      // The resumed document waits its own 20 s for the confirmation.
      assert.ok(s.since - resumed.since > 20000 && s.since - resumed.since <= 20300);
      await poster.assertPosts(site, 1);
    });
  });

  test("the mark belongs to its run: another run in the same tab starts afresh", async () => {
    await withPoster("x", { text: "first run", id: "post-first", fixture: { after: "silent" } }, async (poster, site) => {
      await poster.run({ until: (s) => s.state === "posting" });
      const marks = await poster.eval(() => Object.keys(sessionStorage).filter((k) => k.startsWith("__qzPoster:")));
      assert.deepEqual(marks, ["__qzPoster:post-first"]);
      // The next run in this tab is a dry run with its own id: not resumed, and nothing posted.
      await poster.retire("post-first");
      await poster.context.addInitScript({ content: posterInitScript(posterConfig({ platform: "x", id: "post-second", check: true, text: CHECK_TEXT })) });
      await poster.page.goto(`${site.base}/intent/post?${new URLSearchParams({ text: CHECK_TEXT })}`);
      const s = await poster.run();
      assert.deepEqual([s.state, s.message, s.clicked], ["ready", "composer reached with the text — Post not pressed", false]);
      await poster.assertPosts(site, 1);
    });
  });

  test("without session storage for its mark the run still posts once", async () => {
    const refuse = `for (const name of ["getItem", "setItem"]) {
      const real = Storage.prototype[name];
      Storage.prototype[name] = function (key, ...rest) {
        if (String(key).startsWith("__qzPoster:")) throw new DOMException("denied", "SecurityError");
        return real.call(this, key, ...rest);
      };
    }`;
    await withPoster("x", { text: "no storage", before: [refuse] }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.clicked], ["posted", true]);
      await poster.assertPosts(site, 1);
    });
  });
});

describe("press handshake", () => {
  const armed = (s) => s.state === "armed";
  const press = (poster, boot) => poster.eval((b) => window.__qzPoster.press(b), boot);

  // [name, what the program does once the page is armed, then what must hold]. The page stops
  // just before Post; it presses on a word naming its own document, while armed, once.
  const CASES = [
    [
      "presses on the word for its document, once, however often it is said",
      async (poster) => {
        const s = await poster.status();
        assert.deepEqual([await press(poster, s.boot), await press(poster, s.boot)], [true, true]);
      },
      { state: "posted", clicked: true, posts: 1 },
    ],
    [
      "refuses a word meant for another document",
      async (poster) => {
        assert.equal(await press(poster, "another-boot"), false);
        assert.equal(await press(poster, undefined), false);
      },
      { state: "armed", clicked: false, posts: 0 },
    ],
    [
      "gives up 30 s after arming without a word, and never presses after that",
      async (poster) => {
        const s = await poster.status();
        await poster.advance(30600);
        assert.equal(await press(poster, s.boot), false);
      },
      { state: "error", message: "the program never asked to press Post — not posted", clicked: false, posts: 0 },
    ],
    [
      "does not press a button that was disabled in the meantime",
      async (poster) => {
        const s = await poster.status();
        await poster.eval(() => document.querySelector('[data-testid="tweetButton"]').setAttribute("aria-disabled", "true"));
        assert.equal(await press(poster, s.boot), false);
      },
      { state: "error", message: "the Post button was no longer enabled — not posted", clicked: false, posts: 0 },
    ],
    [
      "a reloaded document does not take the word meant for the one before",
      async (poster) => {
        const before = await poster.status();
        await poster.page.reload();
        assert.equal(await press(poster, before.boot), false);
        const again = await poster.run({ until: armed, press: false });
        assert.notEqual(again.boot, before.boot);
        assert.equal(await press(poster, again.boot), true);
      },
      { state: "posted", clicked: true, posts: 1 },
    ],
    [
      "after Post and the site's new document, the word for either answers pressed and posts nothing more",
      async (poster) => {
        const before = await poster.status();
        assert.equal(await press(poster, before.boot), true);
        await poster.advance(1200);
        await poster.page.waitForURL(/\/home$/);
        const resumed = await poster.status();
        assert.notEqual(resumed.boot, before.boot);
        assert.ok(["posting", "posted"].includes(resumed.state), resumed.state);
        assert.equal(resumed.clicked, true);
        assert.equal(await press(poster, resumed.boot), true);
        assert.equal(await press(poster, before.boot), false);
      },
      { state: "posted", clicked: true, posts: 1, fixture: { after: "navigate" } },
    ],
  ];
  for (const [name, act, expected] of CASES) {
    test(name, async () => {
      await withPoster("x", { text: "asked first", fixture: expected.fixture ?? null }, async (poster, site) => {
        const s = await poster.run({ until: armed, press: false });
        assert.deepEqual([s.state, s.message, s.clicked], ["armed", "Post is ready to be pressed", false]);
        assert.equal(await poster.eval(() => window.fixture.posts()), 0, "armed, nothing is pressed yet");
        await act(poster);
        const end = await poster.run({ until: (x) => x.state === expected.state, maxMs: 3000, press: false });
        assert.equal(end.state, expected.state, JSON.stringify(poster.states));
        if (expected.message) assert.equal(end.message, expected.message);
        assert.equal(end.clicked, expected.clicked);
        await poster.assertPosts(site, expected.posts);
      });
    });
  }

  test("a program that does not ask is left the press, as before", async () => {
    await withPoster("x", { text: "pressed by the page", pressOnRequest: false }, async (poster, site) => {
      const s = await poster.run({ press: false });
      assert.equal(s.state, "posted");
      assert.deepEqual(
        poster.states.map((x) => x.state),
        ["waiting", "posting", "posted"],
      );
      await poster.assertPosts(site, 1);
    });
  });
});

describe("typing", () => {
  const typed = (poster) => poster.eval(() => window.fixture.events.filter((e) => e.kind === "typed"));
  const TYPED = "Typed by the poster, twice checked";

  // [name, fixture options, how the text reached the editor, one entry per attempt]
  const STRATEGIES = [
    ["the first attempt uses the insert-text command", {}, [{ kind: "typed", by: "command" }]],
    [
      "the second sends beforeinput, for an editor that takes nothing else",
      { editor: "model", noexec: true },
      [{ kind: "typed", by: "beforeinput", taken: true }],
    ],
    [
      "the third sets the text, for an editor that takes neither",
      { noexec: true },
      [
        { kind: "typed", by: "beforeinput", taken: false },
        { kind: "typed", by: "input" },
      ],
    ],
    [
      "an attempt that landed twice is typed again, replacing the whole content",
      { editor: "echo" },
      [
        { kind: "typed", by: "command" },
        { kind: "typed", by: "beforeinput", taken: false },
        { kind: "typed", by: "input" },
      ],
    ],
  ];

  for (const [name, fixture, attempts] of STRATEGIES) {
    test(name, () =>
      withPoster("facebook", { text: TYPED, fixture }, async (poster, site) => {
        const s = await poster.run();
        assert.equal(s.state, "posted", JSON.stringify(poster.states));
        assert.deepEqual(await typed(poster), attempts);
        const [post] = await poster.assertPosts(site, 1);
        assert.equal(post.text, TYPED);
      }),
    );
  }

  test("an editor that doubles every attempt fails 2.5 s after the third, unposted", () =>
    withPoster("facebook", { text: TYPED, fixture: { editor: "double" } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "could not type the text into the composer — editor changed?"]);
      assert.equal((await typed(poster)).length, 3);
      await poster.assertPosts(site, 0);
    }));

  test("lines typed into a rich editor count as the text in one attempt", () =>
    withPoster("facebook", { text: "First line\nsecond line\n\nlast", fixture: {} }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted");
      // The command inserts line by line; no other strategy was needed.
      assert.deepEqual(new Set((await typed(poster)).map((e) => e.by)), new Set(["command"]));
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.text, "First line second line last");
    }));

  test("a framework-controlled caption takes the text through the value's own setter", () =>
    withPoster("instagram", { text: TYPED, media: [png("a.png")], fixture: { textarea: true } }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted", JSON.stringify(poster.states));
      assert.deepEqual(await typed(poster), [{ kind: "typed", by: "value" }]);
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.text, TYPED);
    }));

  test("an empty text on a typed composer leaves the caption as the site has it", () =>
    withPoster("instagram", { text: "", media: [png("a.png")] }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted");
      assert.deepEqual(await typed(poster), []);
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.text, "");
    }));

  test("a pre-filled text the site added a link to still holds the text", () => {
    const text = "A text longer than forty characters, so only its start is looked for";
    return withPoster("x", { text, fixture: { suffix: "https://example.com/card" } }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted");
      const [post] = await poster.assertPosts(site, 1);
      assert.equal(post.text, `${text} https://example.com/card`);
    });
  });

  test("a pre-filled composer that stays empty is an error 8 s after the start", () =>
    withPoster("x", { text: "never arrives", fixture: { prefill: false } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "composer opened but the text did not pre-fill"]);
      assert.ok(poster.states.at(-1).at > 8000 && poster.states.at(-1).at <= 8300, JSON.stringify(poster.states));
      await poster.assertPosts(site, 0);
    }));
});

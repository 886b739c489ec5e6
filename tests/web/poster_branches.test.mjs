// The branches of the poster's loop on the fixture composers: how files reach the site (file
// input, drop, an input the site builds on demand), the limits of every wait with their
// errors, the media-first sites' wizard, and what counts as a rendered element. Every
// scenario asserts exactly one post or none.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { usePosterSites, attachment, assertWaited, CHECK_TEXT } from "./support/poster_page.mjs";

const MIB = 1048576;
const png = (name, size = 5000) => attachment(name, "image/png", size);
const video = (name, size = 9000) => attachment(name, "video/mp4", size);
const filesOf = (media) => media.map((m) => ({ name: m.name, size: m.bytes.length, type: m.type }));
const NEVER = 10 * 60 * 1000;

const env = usePosterSites({ before, after }, ["x", "facebook", "linkedin", "instagram", "tiktok"]);

describe("handing the files over", () => {
  test("files are dropped on the editor when the composer has no file input", () => {
    const media = [png("a.png"), png("b.png", 6000)];
    return env.run("x", { text: "dropped", media, fixture: { fileInput: false } }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted", JSON.stringify(poster.states));
      assert.equal(await poster.eval(() => document.querySelectorAll('input[type="file"]').length), 0);
      const [post] = await poster.assertPosts(site, 1);
      assert.deepEqual(post.files, filesOf(media));
    });
  });

  // LinkedIn builds its file input when its media button is pressed and opens the picker on it.
  for (const [name, fixture] of [
    ["from the media button", {}],
    ["through the upload step", { uploadButton: true }],
  ]) {
    test(`the trapped file input takes the files ${name}, and no picker opens`, async () => {
      const media = [png("chart.png")];
      await env.run("linkedin", { text: "trapped", media, fixture }, async (poster, site) => {
        let choosers = 0;
        poster.page.on("filechooser", () => choosers++);
        await poster.run({ until: (s) => s.state === "posting" });
        // The input the site built, the only one there is, holds the files.
        const inputs = await poster.eval(() => Array.from(document.querySelectorAll('input[type="file"]'), (el) => Array.from(el.files, (f) => f.name)));
        assert.deepEqual(inputs, [["chart.png"]]);
        assert.equal((await poster.run()).state, "posted", JSON.stringify(poster.states));
        assert.equal(choosers, 0);
        const [post] = await poster.assertPosts(site, 1);
        assert.deepEqual(post.files, filesOf(media));
      });
    });
  }

  test("once trapped, a file input opens no picker even on a real press; other inputs still work", async () => {
    const addPicker = () => {
      const button = document.createElement("button");
      button.id = "pick";
      button.textContent = "pick";
      button.onclick = () => {
        const input = document.createElement("input");
        input.type = "file";
        document.body.append(input);
        input.click();
      };
      document.body.append(button);
    };
    // Without the trap a press opens the picker: the test can see one.
    const plain = await env.browser.newPage();
    await plain.goto(`${env.sites.linkedin.base}/feed/`);
    await plain.evaluate(addPicker);
    const opened = plain.waitForEvent("filechooser", { timeout: 5000 });
    await plain.click("#pick");
    await opened;
    await plain.close();

    await env.run("linkedin", { text: "trap", media: [png("chart.png")] }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted");
      let choosers = 0;
      poster.page.on("filechooser", () => choosers++);
      await poster.page.evaluate(addPicker);
      await poster.page.click("#pick");
      // A picker the page opens with showPicker is refused by the program itself, which this
      // browser is not (the engine's own test covers it).
      const others = await poster.page.evaluate(() => {
        const box = document.createElement("input");
        box.type = "checkbox";
        document.body.append(box);
        box.click();
        return box.checked;
      });
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(others, true);
      assert.equal(choosers, 0);
      await poster.assertPosts(site, 1);
    });
  });

  test("a site whose uploader never builds its file input", () =>
    env.run("linkedin", { text: "no media button", media: [png("chart.png")], fixture: { noMedia: true } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "the site's uploader never appeared — selectors changed?"]);
      // The uploader is first tried once the files are in: one tick after the composer.
      assertWaited(poster.since("composer"), 62000 + 300);
      await poster.assertPosts(site, 0);
    }));
});

describe("limits of the composer branch", () => {
  // Two attachments of 3 MiB in all: 63 s to receive them, 66 s for the site to show them.
  const media = [png("a.png", 1.5 * MIB), png("b.png", 1.5 * MIB)];

  test("attachments that never arrive", () =>
    env.run("x", { text: "waiting for files", media }, async (poster, site) => {
      const s = await poster.run({ push: false });
      assert.deepEqual([s.state, s.message], ["error", "the attachments never reached the composer"]);
      assertWaited(poster.since("composer"), 63000);
      await poster.assertPosts(site, 0);
    }));

  test("a composer that shows fewer attachments than were handed over", () =>
    env.run("x", { text: "one preview", media, fixture: { previews: 1 } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "the composer shows 1 of 2 attachments — not posted"]);
      assertWaited(poster.since("mediaAttached"), 66000);
      await poster.assertPosts(site, 0);
    }));

  // The wait for the site's word after Post grows as the others do: 20 s and 2 s per started
  // MiB, 26 s here. [name, fixture, state, message]
  for (const [name, fixture, state, message] of [
    ["a site that confirms after 21.6 s, as one taking in a large video", { confirmPerMiB: 7000 }, "posted", /^posted at /],
    ["a site that never confirms", { after: "silent" }, "error", /^site did not confirm the post$/],
  ]) {
    test(name, () =>
      env.run("x", { text: "late word", media, fixture }, async (poster, site) => {
        const s = await poster.run();
        assert.deepEqual([s.state, s.clicked], [state, true], JSON.stringify(poster.states));
        assert.match(s.message, message);
        if (state === "posted") assert.ok(poster.since("clicked") > 21600 - 300, `confirmed after ${poster.since("clicked")} ms`);
        else assertWaited(poster.since("clicked"), 26000);
        await poster.assertPosts(site, 1);
      }));
  }

  test("a composer that never appears", () =>
    env.run("facebook", { text: "nobody home", fixture: { delay: NEVER } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "composer not found — not logged in on this profile, or selectors changed"]);
      assert.ok(poster.states.at(-1).at > 45000 && poster.states.at(-1).at <= 45300);
      await poster.assertPosts(site, 0);
    }));
});

describe("media-first sites", () => {
  for (const platform of ["instagram", "tiktok"]) {
    test(`${platform}: a real run without attachments`, () =>
      env.run(platform, { text: "words only" }, async (poster, site) => {
        const s = await poster.run();
        assert.deepEqual([s.state, s.message], ["error", "this site needs a photo or video — nothing is attached"]);
        await poster.assertPosts(site, 0);
      }));
  }

  test("an uploader that never appears", () =>
    env.run("instagram", { text: "no rail", media: [png("a.png")], fixture: { delay: NEVER } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "uploader not found — not logged in on this profile, or selectors changed"]);
      assert.ok(poster.states.at(-1).at > 45000 && poster.states.at(-1).at <= 45300);
      await poster.assertPosts(site, 0);
    }));

  test("a dry run stops at the uploader without attachments or text", () =>
    env.run("instagram", { text: CHECK_TEXT, check: true, fixture: { menu: true } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message, s.composer], ["ready", "uploader reached — nothing was uploaded", false]);
      await poster.assertPosts(site, 0);
    }));

  test("attachments that never reach the uploader", () =>
    env.run("tiktok", { text: "waiting", media: [video("clip.mp4", MIB)] }, async (poster, site) => {
      const s = await poster.run({ push: false });
      assert.deepEqual([s.state, s.message], ["error", "the attachments never reached the uploader"]);
      assertWaited(poster.since("composer"), 61000);
      await poster.assertPosts(site, 0);
    }));

  test("a site that rejects the files never shows its caption step", () =>
    env.run("instagram", { text: "rejected", media: [png("a.png")], fixture: { reject: true } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "the caption step never appeared — the site rejected the files, or selectors changed"]);
      assertWaited(poster.since("mediaAttached"), 62000);
      await poster.assertPosts(site, 0);
    }));

  test("instagram's wizard is clicked at least 1.5 s apart, its notice first", () => {
    const media = [png("a.png"), png("b.png")];
    return env.run("instagram", { text: "a carousel", media, fixture: { menu: true, notice: true } }, async (poster, site) => {
      assert.equal((await poster.run()).state, "posted", JSON.stringify(poster.states));
      const steps = await poster.eval(() => window.fixture.events.filter((e) => e.kind === "wizard"));
      assert.deepEqual(
        steps.map((e) => e.step),
        ["open", "notice", "crop", "edit", "share"],
      );
      const clicks = steps.slice(1, 4).map((e) => e.at);
      for (let i = 1; i < clicks.length; i++) assert.ok(clicks[i] - clicks[i - 1] >= 1500, `wizard clicks at ${clicks}`);
      const [post] = await poster.assertPosts(site, 1);
      assert.deepEqual(post.files, filesOf(media));
    });
  });

  // [name, fixture options]: the uploader in its frame or in the page; previews or none.
  for (const [name, fixture] of [
    ["in its frame, a notice dismissed", { notice: true }],
    ["in the page itself", { frame: false }],
    ["without previews, once Post is enabled", { previews: 0 }],
  ]) {
    test(`tiktok's uploader ${name}`, () => {
      const media = [video("clip.mp4")];
      return env.run("tiktok", { text: "a caption", media, fixture }, async (poster, site) => {
        assert.equal((await poster.run()).state, "posted", JSON.stringify(poster.states));
        const [post] = await poster.assertPosts(site, 1);
        assert.deepEqual([post.text, post.files], ["a caption", filesOf(media)]);
        assert.equal(post.path, fixture.frame === false ? "/upload" : "/upload-frame");
      });
    });
  }
});

describe("rendered elements", () => {
  test("a fixed Post button, which has no offset parent, is pressed", () =>
    env.run("x", { text: "fixed button", fixture: { fixedPost: true } }, async (poster, site) => {
      await poster.run({ until: (s) => s.composer });
      assert.equal(await poster.eval(() => document.querySelector('[data-testid="tweetButton"]').offsetParent), null);
      assert.equal((await poster.run()).state, "posted");
      await poster.assertPosts(site, 1);
    }));

  test("instagram's entries, SVG elements without an offset parent, are clicked", () =>
    env.run("instagram", { text: "svg entry", media: [png("a.png")], fixture: { menu: true } }, async (poster, site) => {
      await poster.advance();
      assert.equal(await poster.eval(() => "offsetParent" in document.querySelector('svg[aria-label="New post"]')), false);
      assert.equal((await poster.run()).state, "posted");
      await poster.assertPosts(site, 1);
    }));

  test("a Post button without a box is never pressed; a dry run ends at the deadline", () =>
    env.run("x", { text: CHECK_TEXT, check: true, fixture: { hiddenPost: true } }, async (poster, site) => {
      const s = await poster.run();
      assert.deepEqual([s.state, s.message], ["error", "post button never became enabled"]);
      assert.ok(poster.states.at(-1).at > 45000 && poster.states.at(-1).at <= 45300);
      await poster.assertPosts(site, 0);
    }));

  test("a hidden prompt is passed over for the visible one", () =>
    env.run("facebook", { text: "visible prompt" }, async (poster, site) => {
      assert.equal(await poster.eval(() => getComputedStyle(document.getElementById("stale-prompt")).display), "none");
      assert.equal((await poster.run()).state, "posted");
      await poster.assertPosts(site, 1);
    }));
});

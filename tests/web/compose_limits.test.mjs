import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attach, boardWith, composeState, filesOf, openCompose, removeAttachments, setChecked, stageLikeTheCore } from "./support/compose.mjs";
import { useShellSuite } from "./support/shell.mjs";

const shared = useShellSuite();

const MiB = 1048576;
const GiB = 1073741824;
const images = (n) => Array.from({ length: n }, () => ["image", 10]);

// Per network: what its chip says about a text and a set of attachments (the empty problem
// passes). Lengths are code points: an emoji outside the BMP is one, not two.
const LIMITS = {
  x: {
    meta: "x.com · 280",
    checkedAtOpen: true,
    cases: [
      { text: "a".repeat(280), problem: "" },
      { text: "a".repeat(281), problem: "too long: 281 / 280" },
      { text: "😀".repeat(280), problem: "" },
      { text: "😀".repeat(281), problem: "too long: 281 / 280" },
      { text: "  \n ", problem: "nothing to post" },
      { text: "", media: images(1), problem: "" },
      { text: "hi", media: images(4), problem: "" },
      { text: "hi", media: images(5), problem: "X allows 4 attachments" },
      { text: "hi", media: [["image", 5 * MiB]], problem: "" },
      { text: "hi", media: [["image", 5 * MiB + 1]], problem: "X allows images up to 5 MB" },
      { text: "hi", media: [["gif", 15 * MiB + 1]], problem: "X allows GIFs up to 15 MB" },
      { text: "hi", media: [["gif", 10]], problem: "" },
      { text: "hi", media: [["video", 512 * MiB + 1]], problem: "X allows videos up to 512 MB" },
      { text: "hi", media: [["image", 10], ["image", 10]], problem: "" },
      { text: "hi", media: [["image", 10], ["video", 10]], problem: "on X a GIF or video has to be the only attachment" },
      { text: "a".repeat(281), media: [["image", 5 * MiB + 1]], problem: "too long: 281 / 280" },
    ],
  },
  threads: {
    meta: "threads.net · 500",
    checkedAtOpen: true,
    cases: [
      { text: "a".repeat(500), problem: "" },
      { text: "a".repeat(501), problem: "too long: 501 / 500" },
      { text: "hi", media: images(20), problem: "" },
      { text: "hi", media: images(21), problem: "Threads allows 20 attachments" },
      { text: "hi", media: [["image", 10], ["gif", 10], ["video", 10]], problem: "" },
      { text: "hi", media: [["gif", 8 * MiB + 1]], problem: "Threads allows GIFs up to 8 MB" },
      { text: "hi", media: [["video", 1.5 * GiB]], problem: "Threads allows videos up to 1.0 GB" },
    ],
  },
  facebook: {
    meta: "facebook.com · 63206",
    checkedAtOpen: true,
    cases: [
      { text: "a".repeat(63206), problem: "" },
      { text: "a".repeat(63207), problem: "too long: 63207 / 63206" },
      { text: "hi", media: [["gif", 10]], problem: "Facebook does not accept GIF uploads" },
      { text: "hi", media: [["image", 30 * MiB + 1]], problem: "Facebook allows images up to 30 MB" },
      { text: "hi", media: images(10), problem: "" },
      { text: "hi", media: images(11), problem: "Facebook allows 10 attachments" },
      { text: "hi", media: [["image", 10], ["video", 10]], problem: "" },
    ],
  },
  linkedin: {
    meta: "linkedin.com · 3000",
    checkedAtOpen: true,
    cases: [
      { text: "a".repeat(3000), problem: "" },
      { text: "a".repeat(3001), problem: "too long: 3001 / 3000" },
      { text: "hi", media: [["video", 5 * GiB]], problem: "" },
      { text: "hi", media: [["video", 5 * GiB + 1]], problem: "LinkedIn allows videos up to 5.0 GB" },
      { text: "hi", media: [["gif", 10]], problem: "LinkedIn does not accept GIF uploads" },
      { text: "hi", media: [["image", 10], ["video", 10]], problem: "on LinkedIn a GIF or video has to be the only attachment" },
    ],
  },
  instagram: {
    meta: "instagram.com · 2200 · media only",
    checkedAtOpen: false,
    cases: [
      { text: "hi", problem: "Instagram posts need a photo or video" },
      { text: "", problem: "nothing to post" },
      { text: "hi", media: images(1), problem: "" },
      { text: "a".repeat(2201), media: images(1), problem: "too long: 2201 / 2200" },
      { text: "hi", media: [["image", 8 * MiB + 1]], problem: "Instagram allows images up to 8 MB" },
      { text: "hi", media: [["gif", 10]], problem: "Instagram does not accept GIF uploads" },
      { text: "hi", media: [["image", 10], ["video", 10]], problem: "" },
    ],
  },
  tiktok: {
    meta: "tiktok.com · 4000 · media only",
    checkedAtOpen: false,
    cases: [
      { text: "hi", problem: "TikTok posts need a video" },
      { text: "hi", media: [["video", 10]], problem: "" },
      { text: "hi", media: [["image", 10]], problem: "TikTok does not accept image uploads" },
      { text: "hi", media: [["video", 10], ["video", 10]], problem: "TikTok allows 1 attachments" },
      { text: "hi", media: [["video", 4 * GiB + 1]], problem: "TikTok allows videos up to 4.0 GB" },
      { text: "a".repeat(4001), media: [["video", 10]], problem: "too long: 4001 / 4000" },
    ],
  },
};

describe("compose limits", () => {
  for (const [platform, network] of Object.entries(LIMITS)) {
    test(`${platform}: text length, attachment count and kinds, required media`, async () => {
      const shell = await shared.suite.open({
        setup(core) {
          core.answer("get_corkboard", boardWith([platform]));
          stageLikeTheCore(core);
        },
      });
      const { page } = shell;
      await openCompose(shell);
      const [chip] = (await composeState(page)).chips;
      assert.equal(chip.meta, network.meta);
      assert.equal(chip.checked, network.checkedAtOpen, "media-only networks start unchecked");
      await setChecked(page, `${platform}|k0`, true);

      let tiles = 0;
      for (const c of network.cases) {
        const name = `${platform} ${[...c.text].length} chars, ${JSON.stringify(c.media || [])}`;
        await page.fill("#compose-text", c.text);
        if (tiles > 0) await removeAttachments(shell);
        tiles = (c.media || []).length;
        if (tiles > 0) await attach(shell, filesOf(c.media), tiles);
        const state = await composeState(page);
        assert.equal(state.chips[0].problem, c.problem, name);
        assert.equal(state.chips[0].over, c.problem !== "", name);
        // A checked target with a problem blocks both buttons with it, after its name.
        const reason = c.problem === "" ? "" : `${state.chips[0].name}: ${c.problem}`;
        if (c.text.trim() !== "" || tiles > 0) {
          assert.equal(state.now.title, reason, name);
          assert.equal(state.now.disabled, reason !== "", name);
          assert.equal(state.schedule.disabled, true, name);
          assert.equal(state.schedule.title, reason || "Pick a time under Schedule for", name);
        }
      }
      assert.deepEqual(shell.dialogs, []);
      await shell.close();
    });
  }

  test("the counter and the media hint follow the checked targets", async () => {
    const shell = await shared.suite.open({
      setup(core) {
        core.answer("get_corkboard", boardWith(["x", "linkedin", "tiktok"]));
        stageLikeTheCore(core);
      },
    });
    const { page } = shell;
    await openCompose(shell);
    const show = async () => {
      const s = await composeState(page);
      return [s.counter, s.counterOver, s.hint, s.hintOver];
    };
    // An empty text is a problem of every target, told only by the buttons until the user acts.
    assert.deepEqual(await show(), ["0 / 280", false, "Images, GIFs or video — or drop files here.", false]);
    await page.fill("#compose-text", `  ${"😀".repeat(281)}  `);
    assert.deepEqual(await show(), ["281 / 280 — too long for X", true, "Images, GIFs or video — or drop files here.", false]);
    // X writes its own text: LinkedIn alone is plain now.
    await page.click('#compose-targets [data-variant="x|k0"]');
    assert.equal(await page.$eval(".target__variant[data-variant-for='x|k0']", (a) => [a.hidden, document.activeElement === a].join()), "false,true");
    await page.fill(".target__variant[data-variant-for='x|k0']", "short");
    assert.deepEqual(await show(), ["281 / 3000 · 1 target has its own text", false, "Images, GIFs or video — or drop files here.", false]);
    await page.click('#compose-targets [data-variant="linkedin|k1"]');
    assert.deepEqual(await show(), ["281 characters · 2 targets have their own text", false, "Images, GIFs or video — or drop files here.", false]);
    // A checked media-only target tells what it lacks in the media hint.
    await setChecked(page, "tiktok|k2", true);
    assert.deepEqual(await show(), ["281 / 4000 · 2 targets have their own text", false, "TikTok posts need a video", true]);
    await attach(shell, filesOf([["video", 3 * MiB]]), 1);
    assert.deepEqual(await show(), ["281 / 4000 · 2 targets have their own text", false, "1 attachment · 3 MB", false]);
    await setChecked(page, "tiktok|k2", false);
    await attach(shell, filesOf([["image", 1536]]), 2);
    assert.deepEqual(await show(), [
      "281 characters · 2 targets have their own text",
      false,
      "on X a GIF or video has to be the only attachment",
      true,
    ]);
    await shell.close();
  });
});

describe("compose calm until the user acts", () => {
  test("a problem turns red only once the user typed, attached or picked what has it", async () => {
    const nothing = "Write something or attach media";
    const plainHint = "Images, GIFs or video — or drop files here.";
    const draft = (text, targets) => ({ text, targets, variants: {}, when: "" });
    // `red`: the chips in red; every chip keeps its problem as its title all along.
    const cases = [
      { name: "a fresh dialog", red: [], hint: [plainHint, false], now: nothing },
      { name: "typing", steps: [["type", "hi"]], red: ["tiktok|k2"], hint: [plainHint, false], now: "" },
      { name: "typing, then erasing", steps: [["type", "hi"], ["type", ""]], red: ["x|k0", "facebook|k1", "tiktok|k2"], hint: ["nothing to post", true], now: nothing },
      { name: "picking a media-only target", steps: [["check", "tiktok|k2"]], red: ["tiktok|k2"], hint: ["nothing to post", true], now: nothing },
      { name: "leaving a target out", steps: [["uncheck", "x|k0"]], red: [], hint: [plainHint, false], now: nothing },
      { name: "a target's own text", steps: [["variant", "x|k0", "a".repeat(281)]], red: ["x|k0"], hint: [plainHint, false], now: "X: too long: 281 / 280\nFacebook: nothing to post" },
      {
        name: "attaching a GIF",
        steps: [["attach", [["gif", 10]]]],
        red: ["facebook|k1", "tiktok|k2"],
        hint: ["Facebook does not accept GIF uploads", true],
        now: "Facebook: Facebook does not accept GIF uploads",
      },
      { name: "a draft", draft: draft("a".repeat(281), ["x|k0"]), red: ["x|k0", "tiktok|k2"], hint: [plainHint, false], now: "X: too long: 281 / 280" },
    ];
    for (const c of cases) {
      const shell = await shared.suite.open({
        setup(core) {
          core.answer("get_corkboard", boardWith(["x", "facebook", "tiktok"]));
          stageLikeTheCore(core);
        },
      });
      const { page } = shell;
      if (c.draft) await page.evaluate((d) => localStorage.setItem("tessaline.compose.draft", JSON.stringify(d)), c.draft);
      await openCompose(shell);
      for (const [kind, what, text] of c.steps || []) {
        if (kind === "type") await page.fill("#compose-text", what);
        if (kind === "check" || kind === "uncheck") await setChecked(page, what, kind === "check");
        if (kind === "variant") {
          await page.click(`#compose-targets [data-variant="${what}"]`);
          await page.fill(`.target__variant[data-variant-for="${what}"]`, text);
        }
        if (kind === "attach") await attach(shell, filesOf(what), what.length);
      }
      const state = await composeState(page);
      assert.deepEqual(state.chips.filter((chip) => chip.over).map((chip) => chip.key), c.red, c.name);
      assert.ok(state.chips.every((chip) => !chip.over || chip.problem !== ""), c.name);
      assert.deepEqual([state.hint, state.hintOver], c.hint, c.name);
      assert.deepEqual(state.now, { disabled: c.now !== "", title: c.now }, c.name);
      assert.equal(state.counterOver, c.name === "a draft", c.name);
      await shell.close();
    }
  });
});

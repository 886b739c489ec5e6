// Helpers for the compose and posts dialogs' tests: a fake core that stages files as the real
// one does, and readers of what the dialog shows.
import { fixture } from "./shell.mjs";

const EXTENSIONS = { "image/jpeg": "jpg", "image/png": "png", "image/webp": "webp", "image/gif": "gif", "video/mp4": "mp4", "video/quicktime": "mov" };
const kindFor = (mime) => (mime === "image/gif" ? "gif" : mime.startsWith("video/") ? "video" : "image");

// Answers stage_media with a fresh record per file. A name holding "~" and a number reports
// that many bytes (so that limits of gigabytes need no such file); others their real length.
export function stageLikeTheCore(core) {
  let count = 0;
  core.on("stage_media", (args, call) => {
    const name = decodeURIComponent(call.headers["x-qz-name"]);
    const mime = call.headers["x-qz-type"];
    const id = `m${++count}`;
    const claimed = /~(\d+)\./.exec(name);
    const size = claimed ? Number(claimed[1]) : Buffer.from(call.raw || "", "base64").length;
    return { id, name, mime, kind: kindFor(mime), size, file: `${id}.${EXTENSIONS[mime] || "bin"}` };
  });
}

// A file for the page's file input.
export const file = (name, mimeType, size = 3) => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });

const TYPES = { image: ["png", "image/png"], gif: ["gif", "image/gif"], video: ["mp4", "video/mp4"] };

// Files of the given kinds that report the given sizes: [["image", 10], ["video", 2 ** 31]].
export function filesOf(media) {
  return media.map(([kind, size], i) => {
    const [ext, mime] = TYPES[kind];
    return file(`${kind}${i}~${size}.${ext}`, mime);
  });
}

// A board with one column per platform given, each its own account.
export function boardWith(platforms) {
  const board = fixture("get_corkboard");
  board.columns = platforms.map((platform, i) => ({
    id: `k${i}`,
    platform,
    url: "https://example.com/",
    title: `Column ${i}`,
    profile: `k${i}`,
    userAgent: "desktop",
  }));
  return board;
}

export async function openCompose(shell) {
  await shell.page.click("#open-compose");
  await shell.page.waitForFunction(() => document.getElementById("compose-dialog").open);
}

// Picks files through the file input and waits until the dialog holds `tiles` attachments and
// nothing is being staged.
export async function attach(shell, files, tiles) {
  await shell.page.setInputFiles("#compose-file", files);
  await shell.page.waitForFunction(
    (n) =>
      !document.getElementById("compose-attach").disabled && document.querySelectorAll("#compose-media .attachment").length === n,
    tiles,
  );
}

// From the last, so that no tile moves under the pointer between two clicks.
export async function removeAttachments(shell) {
  const last = "#compose-media .attachment:last-child .attachment__remove";
  while (await shell.page.$(last)) await shell.page.click(last);
}

// What the dialog shows: counter, media hint, buttons and target chips.
export function composeState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const button = (b) => ({ disabled: b.disabled, title: b.title });
    return {
      counter: $("compose-counter").textContent,
      counterOver: $("compose-counter").classList.contains("counter--over"),
      hint: $("compose-media-hint").textContent,
      hintOver: $("compose-media-hint").classList.contains("attachments__hint--over"),
      now: button($("compose-now")),
      schedule: button($("compose-schedule")),
      chips: [...document.querySelectorAll("#compose-targets .target")].map((c) => ({
        key: c.dataset.key,
        checked: c.querySelector('input[name="target"]').checked,
        problem: c.title,
        over: c.classList.contains("is-over"),
        name: c.querySelector(".target__name").textContent,
        meta: c.querySelector(".target__meta").textContent,
        accent: c.style.getPropertyValue("--accent"),
      })),
    };
  });
}

export const setChecked = (page, key, checked) =>
  page.$eval(
    `#compose-targets .target[data-key="${key}"] input`,
    (box, on) => {
      if (box.checked !== on) box.click();
    },
    checked,
  );

// The page's local date-time text for `ms`, as a schedule field holds it (with seconds if asked;
// the field drops a ":00", and a filled text it would change is refused as malformed).
export const localTime = (page, ms, seconds = false) =>
  page.evaluate(
    ([at, withSeconds]) => {
      const d = new Date(at);
      const p = (n) => String(n).padStart(2, "0");
      const text = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
      return withSeconds && d.getSeconds() !== 0 ? `${text}:${p(d.getSeconds())}` : text;
    },
    [ms, seconds],
  );

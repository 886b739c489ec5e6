// What each network takes, as the catalogue says: the post targets the columns offer, text
// lengths and the attachment rules. The core checks the same again when a post is created.

// The key of a target: two targets with the same key are the same account.
export const targetKey = (target) => `${target.platform}|${target.profile}`;

// Lengths are counted as the networks count them: in code points, not UTF-16 units.
export const codePoints = (text) => [...text].length;

export const kindLabel = (kind) => (kind === "gif" ? "GIF" : kind);

const KIB = 1024;
const MIB = 1048576;
const GIB = 1073741824;

export function formatSize(bytes) {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.ceil(bytes / KIB)} KB`;
}

// One option per distinct account of the columns, in column order; networks that take no posts
// are left out. A network's second and later accounts are told apart by a count.
export function targetOptions(columns, platforms) {
  const rows = new Map(platforms.map((p) => [p.id, p]));
  const seen = new Set();
  const counts = new Map();
  const options = [];
  for (const column of columns) {
    const row = rows.get(column.platform);
    if (!row || !row.crosspost) continue;
    const target = { platform: column.platform, profile: column.profile, userAgent: column.userAgent };
    const key = targetKey(target);
    if (seen.has(key)) continue;
    seen.add(key);
    const count = (counts.get(row.id) || 0) + 1;
    counts.set(row.id, count);
    const host = (row.hosts && row.hosts[0]) || "";
    options.push({
      key,
      target,
      name: row.name,
      accent: row.accent,
      limit: row.charLimit,
      mediaOnly: row.media.required,
      media: row.media,
      meta: count >= 2 ? `${host} · column ${count}` : host,
    });
  }
  return options;
}

function byteLimit(rules, kind) {
  if (kind === "image") return rules.imageBytes;
  if (kind === "gif") return rules.gifBytes;
  return rules.videoBytes;
}

// The first thing about `attachments` that the network would refuse, or null.
export function mediaProblem(name, rules, attachments) {
  if (attachments.length === 0) {
    if (!rules.required) return null;
    return `${name} posts need ${rules.imageBytes > 0 ? "a photo or video" : "a video"}`;
  }
  if (rules.maxItems === 0) return `${name} posts cannot carry media`;
  if (attachments.length > rules.maxItems) return `${name} allows ${rules.maxItems} attachments`;
  for (const attachment of attachments) {
    const limit = byteLimit(rules, attachment.kind);
    const kind = kindLabel(attachment.kind);
    if (limit === 0) return `${name} does not accept ${kind} uploads`;
    if (attachment.size > limit) return `${name} allows ${kind}s up to ${formatSize(limit)}`;
  }
  if (!rules.mixed && attachments.length > 1 && attachments.some((a) => a.kind !== "image")) {
    return `on ${name} a GIF or video has to be the only attachment`;
  }
  return null;
}

// The first problem of one option with the given text (its own or the main one), or null.
export function optionProblem(option, text, attachments) {
  const length = codePoints(text);
  if (length > option.limit) return `too long: ${length} / ${option.limit}`;
  if (text === "" && attachments.length === 0) return "nothing to post";
  return mediaProblem(option.name, option.media, attachments);
}

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { sourceDir } from "./support/shell.mjs";

// The page draws its icons with text symbols; one that no installed font has shows as a box.
function pageFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return pageFiles(full);
    return /\.(html|js|css)$/.test(e.name) ? [full] : [];
  });
}

test("every symbol of the shell page has a font on this machine", () => {
  const symbols = new Set();
  for (const file of pageFiles(path.join(sourceDir, "frontend"))) {
    for (const ch of readFileSync(file, "utf8")) if (ch.codePointAt(0) > 0x7f) symbols.add(ch);
  }
  assert.ok(symbols.size > 10, "the page's symbols were found");
  const missing = [...symbols].filter((ch) => {
    const hex = ch.codePointAt(0).toString(16);
    return execFileSync("fc-list", [`:charset=${hex}`, "family"], { encoding: "utf8" }).trim() === "";
  });
  assert.deepEqual(
    missing.map((ch) => `${ch} U+${ch.codePointAt(0).toString(16).toUpperCase()}`),
    [],
    "install fonts-noto-color-emoji, fonts-symbola and fonts-droid-fallback (./dev test does)",
  );
});

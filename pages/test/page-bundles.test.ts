// The page bundles as the program embeds them: each carries only what its
// page shows, and the wallpaper, which runs all day on every display, stays
// within its size budget.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostPhrases, webPhrases } from "../shared/catalogue/phrases";
import { editorZh } from "../shared/catalogue/editor-tables";

const pagesDir = fileURLToPath(new URL("..", import.meta.url));
let out: string;

beforeAll(() => {
  out = mkdtempSync(join(tmpdir(), "korvane-bundles-"));
  execFileSync(process.execPath, ["build.mjs"], { cwd: pagesDir, env: { ...process.env, KORVANE_PAGES_OUT: out } });
});

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

const read = (name: string) => readFileSync(join(out, name), "utf8");

// As the host's asset table compresses them.
const brotli = (text: string) =>
  brotliCompressSync(Buffer.from(text), {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    },
  }).length;

// A message of the host, one of the web service, one of the editor's tables,
// and one of zod's other locales (German).
const hostMessage = hostPhrases[0][0];
const webText = webPhrases.at(-1)![0];
const editorText = editorZh.layout.text2;
const otherLocale = "Ungültige Eingabe";

describe("page bundles", () => {
  it("the wallpaper page stays within 60 KB after Brotli", () => {
    const total = ["wallpaper.html", "wallpaper.css", "wallpaper.js"].reduce((sum, name) => sum + brotli(read(name)), 0);
    expect(total).toBeLessThanOrEqual(60 * 1024);
  });

  it.each([
    ["wallpaper.js", [hostMessage, webText, editorText, otherLocale], ["此刻专注", "Too big: expected"]],
    ["control.js", [editorText, "此刻专注", otherLocale], [hostMessage, webText, "Too big: expected"]],
  ])("%s carries only the texts its page shows", (name, absent, present) => {
    const bundle = read(name);
    for (const text of absent) expect(bundle, text).not.toContain(text);
    for (const text of present) expect(bundle, text).toContain(text);
  });
});

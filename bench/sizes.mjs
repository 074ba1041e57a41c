// The page assets as the program embeds them: each file's size and its size
// after Brotli with the asset table's settings (cmake/generate_page_assets.mjs).
// usage: node sizes.mjs <page build folder>   answers one JSON object
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const folder = process.argv[2];
const names = ["wallpaper.html", "wallpaper.css", "wallpaper.js", "index.html", "control.css", "control.js"];
const sizes = {};
for (const name of names) {
  const bytes = readFileSync(join(folder, name));
  const brotli = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
  sizes[name] = { raw: bytes.length, brotli };
}
console.log(JSON.stringify(sizes));

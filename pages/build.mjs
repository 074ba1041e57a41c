// Builds the six page assets the host embeds: two HTML documents, and a
// classic (IIFE) script bundle and a style sheet for each page. Each page's
// build condition picks the part of the text catalogue it shows (the
// "#page-catalogue" entry of package.json).
import { build } from "esbuild";
import { copyFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { esbuildSampleBackground } from "./shared/sample/background-asset.mjs";

const root = dirname(fileURLToPath(import.meta.url));
const out = process.env.KORVANE_PAGES_OUT ?? join(root, "dist");

const pages = [
  { name: "control", html: "index.html", condition: "korvane-control-page" },
  { name: "wallpaper", html: "wallpaper.html", condition: "korvane-wallpaper-page" },
];

await mkdir(out, { recursive: true });
for (const page of pages) {
  const dir = join(root, page.name);
  await build({
    entryPoints: [join(dir, "main.tsx")],
    outfile: join(out, `${page.name}.js`),
    bundle: true,
    format: "iife",
    platform: "browser",
    // Naming conditions drops esbuild's implicit "module"; keep it.
    conditions: [page.condition, "module"],
    target: "es2022",
    jsx: "automatic",
    jsxImportSource: "preact",
    minify: true,
    legalComments: "none",
    charset: "utf8",
    logLevel: "warning",
    plugins: [esbuildSampleBackground()],
  });
  await build({
    entryPoints: [join(dir, `${page.name}.css`)],
    outfile: join(out, `${page.name}.css`),
    bundle: true,
    minify: true,
    charset: "utf8",
    logLevel: "warning",
  });
  await copyFile(join(dir, page.html), join(out, page.html));
}

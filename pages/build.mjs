// Builds the six page assets the host embeds: two HTML documents, and a
// classic (IIFE) script bundle and a style sheet for each page.
import { build } from "esbuild";
import { copyFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { esbuildSampleBackground } from "./shared/sample/background-asset.mjs";

const root = dirname(fileURLToPath(import.meta.url));
const out = process.env.KORVANE_PAGES_OUT ?? join(root, "dist");

const pages = [
  { name: "control", html: "index.html" },
  { name: "wallpaper", html: "wallpaper.html" },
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

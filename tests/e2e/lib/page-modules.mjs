// The control page's own envelope and key modules, bundled for node with the
// pages' esbuild, so a test can put them against the website simulator.
import { createRequire } from "node:module";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const pages = fileURLToPath(new URL("../../../pages/", import.meta.url));
const require = createRequire(join(pages, "package.json"));

export async function loadPageEnvelope() {
  const esbuild = require("esbuild");
  const outfile = join(mkdtempSync(join(tmpdir(), "korvane-page-")), "envelope.mjs");
  await esbuild.build({
    stdin: {
      contents: 'export * from "./control/envelope.ts"; export * from "./control/keys.ts"; export { readBackupText } from "./shared/backup.ts";',
      resolveDir: pages,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    platform: "node",
    outfile,
    logLevel: "silent",
  });
  return import(pathToFileURL(outfile).href);
}

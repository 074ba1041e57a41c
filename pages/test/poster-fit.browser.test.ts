// The poster on the common screens, at every time of day and at the limits
// of the document's rules, in Chromium (the page as the program builds it).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { launchBrowser } from "./browser";
import { builtPageFiles, chromiumPosters } from "./poster-engines";
import { pageScripts } from "./poster-fit";
import { posterFitSuite } from "./poster-fit-suite";

const pagesDir = fileURLToPath(new URL("..", import.meta.url));
let browser: Browser;
let out: string;

posterFitSuite({
  name: "Chromium",
  async start() {
    out = mkdtempSync(join(tmpdir(), "korvane-pages-"));
    execFileSync(process.execPath, ["build.mjs"], { cwd: pagesDir, env: { ...process.env, KORVANE_PAGES_OUT: out } });
    browser = await launchBrowser();
    return chromiumPosters(browser, builtPageFiles(out), await pageScripts());
  },
  async stop() {
    await browser?.close();
    if (out) rmSync(out, { recursive: true, force: true });
  },
});

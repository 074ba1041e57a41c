// Real-browser tests: Debian's Chromium driven by playwright-core. Pages are
// served from memory on a localhost origin (a secure context, like the
// host's own scheme) by intercepting requests, so no server or port is needed.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { build, type Plugin } from "esbuild";
import { chromium, type Browser, type Page } from "playwright-core";

export const testOrigin = "http://localhost";

export function findChromium(): string {
  const configured = process.env.KORVANE_CHROMIUM;
  if (configured) {
    if (!existsSync(configured)) throw new Error(`KORVANE_CHROMIUM points at a missing file: ${configured}`);
    return configured;
  }
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      const found = execFileSync("which", [name], { encoding: "utf8" }).trim();
      if (found) return found;
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error("Chromium not found: put it on PATH or set KORVANE_CHROMIUM");
}

export async function launchBrowser(): Promise<Browser> {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium refuses to start as root with its sandbox; users never run as root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

export type Files = Record<string, { body: string | Buffer; type: string; headers?: Record<string, string> }>;

// `context` gives the page a context of its own (window size, pixel ratio,
// locale, zone), closed with the page; `prepare` runs before the page loads
// (init scripts, a fake clock).
export type PageOptions = { context?: Parameters<Browser["newContext"]>[0]; prepare?: (page: Page) => Promise<void> };

// Opens `path` on the test origin, answering every request from `files`;
// anything else is a 404, and nothing reaches the network.
export async function openPage(browser: Browser, files: Files, path = "/index.html", options: PageOptions = {}): Promise<Page> {
  const context = options.context ? await browser.newContext(options.context) : null;
  const page = context ? await context.newPage() : await browser.newPage();
  // The browser may already be closing the context itself (a suite's
  // afterAll closes the browser); a late close must not surface as an
  // unhandled rejection that fails the whole run.
  if (context) page.on("close", () => void context.close().catch(() => undefined));
  await options.prepare?.(page);
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const file = url.origin === testOrigin ? files[url.pathname] : undefined;
    // A request still in flight when the page closes can't be answered any more.
    const answer = file
      ? route.fulfill({ status: 200, body: file.body, headers: { "content-type": file.type, ...file.headers } })
      : route.fulfill({ status: 404, body: "not found" });
    return answer.catch(() => undefined);
  });
  await page.goto(testOrigin + path);
  return page;
}

// Bundles a test page's entry the way the page build does (classic script,
// Preact JSX) and answers the script text.
export async function bundleFixture(entry: string, plugins: Plugin[] = []): Promise<string> {
  const bundle = await build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: "es2022",
    jsx: "automatic",
    jsxImportSource: "preact",
    charset: "utf8",
    logLevel: "warning",
    plugins,
  });
  return bundle.outputFiles[0].text;
}

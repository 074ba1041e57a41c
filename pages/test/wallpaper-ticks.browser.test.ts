// What one tick of the clock changes on the poster, with the page's own style
// sheet: a tick that only moves the running activity's progress moves the
// progress bars and renders nothing else; the turn of a minute renders the
// scene again.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { esbuildSampleBackground } from "../shared/sample/background-asset.mjs";
import { bundleFixture, launchBrowser, openPage, type Files } from "./browser";

const pagesDir = fileURLToPath(new URL("..", import.meta.url));
const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

let browser: Browser;
let files: Files;
let out: string;
let page: Page;
const problems: string[] = [];

// 10:20:00 in the page's zone: the sample's task-02 (09:00–10:30) runs, 80 of
// its 90 minutes past.
const zone = "Asia/Shanghai";
const morning = new Date("2026-03-02T10:20:00+08:00");

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "korvane-ticks-"));
  execFileSync(process.execPath, ["build.mjs"], { cwd: pagesDir, env: { ...process.env, KORVANE_PAGES_OUT: out } });
  files = {
    "/wallpaper.html": { body: readFileSync(join(out, "wallpaper.html")), type: "text/html; charset=utf-8" },
    "/wallpaper.js": { body: await bundleFixture(here("./fixtures/live-scene-page.tsx"), [esbuildSampleBackground()]), type: "text/javascript; charset=utf-8" },
    "/wallpaper.css": { body: readFileSync(join(out, "wallpaper.css")), type: "text/css; charset=utf-8" },
  };
  browser = await launchBrowser();
  page = await openPage(browser, files, "/wallpaper.html", {
    context: { viewport: { width: 1920, height: 1080 }, locale: "zh-CN", timezoneId: zone },
    prepare: (page) => page.clock.install({ time: morning }),
  });
  page.on("pageerror", (error) => problems.push(error.message));
  for (let step = 0; step < 300; step++) {
    if (await page.locator(".schedule-card.is-active .task-progress > span").count()) break;
    await page.clock.runFor(16);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
});

afterAll(async () => {
  await browser?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

// Watches the scene while the fake clock runs on, and answers what changed:
// the changes inside a progress track, the others, and the scene's renders.
async function changesOver(ms: number): Promise<{ inBars: number; elsewhere: string[]; renders: number }> {
  const rendersBefore = await page.evaluate(() => globalThis.sceneRenders);
  await page.evaluate(() => {
    const found: MutationRecord[] = [];
    const observer = new MutationObserver((records) => found.push(...records));
    observer.observe(document.querySelector(".wallpaper-scene")!, { subtree: true, childList: true, attributes: true, characterData: true });
    (window as any).tickChanges = { observer, found };
  });
  await page.clock.runFor(ms);
  return page.evaluate(async (before) => {
    // Preact renders in a microtask after the timer that changed the state.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const { observer, found } = (window as any).tickChanges as { observer: MutationObserver; found: MutationRecord[] };
    found.push(...observer.takeRecords());
    observer.disconnect();
    const element = (node: Node) => (node instanceof Element ? node : node.parentElement!);
    const inBar = (record: MutationRecord) => element(record.target).closest(".focus-progress, .task-progress") !== null;
    return {
      inBars: found.filter(inBar).length,
      elsewhere: found.filter((record) => !inBar(record)).map((record) => `${record.type} ${element(record.target).className}`),
      renders: globalThis.sceneRenders - before,
    };
  }, rendersBefore);
}

// How far each fill's end lies from the activity's share of its track, in
// CSS pixels.
const fillErrors = (share: number) =>
  page.evaluate(
    (share) =>
      [...document.querySelectorAll(".focus-progress, .task-progress")]
        .filter((track) => track.firstElementChild)
        .map((track) => {
          const box = track.getBoundingClientRect();
          return Math.abs(track.firstElementChild!.getBoundingClientRect().right - (box.left + share * box.width));
        }),
    share,
  );

describe("a tick of the clock", () => {
  it("moves both progress bars to the activity's share of the time and touches nothing else", async () => {
    const before = await fillErrors(80 / 90);
    expect(before).toHaveLength(2);
    expect(before.every((error) => error <= 0.5), String(before)).toBe(true);
    // At 10:20:00, after the first reads; 30 s later the share has moved by
    // a few pixels of either bar. The fills move in whole pixels (the page's
    // ratio is 1), so they lie within half a pixel of the share.
    const changes = await changesOver(30_000);
    expect(changes).toMatchObject({ elsewhere: [], renders: 0 });
    expect(changes.inBars).toBeGreaterThan(0);
    const after = await fillErrors(80.5 / 90);
    expect(after.every((error) => error <= 0.5), String(after)).toBe(true);
  });

  it("renders the clock again when the minute turns", async () => {
    const changes = await changesOver(30_000);
    expect(changes.elsewhere.length).toBeGreaterThan(0);
    expect(changes.renders).toBe(1);
    expect(await page.locator(".status-clock strong").textContent()).toBe("10:21");
    expect(problems).toEqual([]);
  });
});

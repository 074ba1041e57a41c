// The wallpaper page as the program ships it (the real build of the page
// shell, script and style sheet) in Chromium: the poster on several displays,
// the scene reports a host receives, and the language it follows.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildSampleSnapshot } from "../shared/sample";
import { texts } from "../shared/texts";
import type { SceneReport } from "../wallpaper/scene-report";
import template from "../shared/sample/template.json";
import { launchBrowser, openPage, type Files, type PageOptions } from "./browser";

const pagesDir = fileURLToPath(new URL("..", import.meta.url));
// Set to a folder to keep a screenshot of every poster size there.
const screenshots = process.env.KORVANE_SCREENSHOTS;

let browser: Browser;
let files: Files;
let out: string;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "korvane-pages-"));
  execFileSync(process.execPath, ["build.mjs"], { cwd: pagesDir, env: { ...process.env, KORVANE_PAGES_OUT: out } });
  const asset = (name: string, type: string) => ({ body: readFileSync(join(out, name)), type });
  files = {
    "/wallpaper.html": asset("wallpaper.html", "text/html; charset=utf-8"),
    "/wallpaper.js": asset("wallpaper.js", "text/javascript; charset=utf-8"),
    "/wallpaper.css": asset("wallpaper.css", "text/css; charset=utf-8"),
  };
  if (screenshots) mkdirSync(screenshots, { recursive: true });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

// 10:20 in the page's zone: the sample's second activity, task-02, runs.
const zone = "Asia/Shanghai";
const morning = new Date("2026-03-02T10:20:00+08:00");

type Host = { snapshot?: unknown; generation?: number; language?: string | null };

// What the host's web view gives a wallpaper page before its scripts run: the
// command transport (answering language_read, recording every call) and the
// two snapshot globals.
function installHost(host: Host) {
  const calls: { command: string; args: unknown }[] = [];
  Object.assign(window, { hostCalls: calls });
  (window as any).__KORVANE_IPC__ = {
    invoke(command: string, args: unknown) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return Promise.resolve(command === "language_read" ? (host.language ?? null) : null);
    },
  };
  if ("snapshot" in host) (window as any).__VANTREL_SNAPSHOT__ = host.snapshot;
  if ("generation" in host) (window as any).__VANTREL_GENERATION__ = host.generation;
}

type Open = { width?: number; height?: number; dpr?: number; host?: Host; clock?: "fixed" | "fake" };

async function openWallpaper({ width = 1280, height = 800, dpr = 1, host, clock = "fixed" }: Open = {}) {
  const options: PageOptions = {
    context: { viewport: { width, height }, deviceScaleFactor: dpr, locale: "zh-CN", timezoneId: zone },
    prepare: async (page) => {
      if (clock === "fixed") await page.clock.setFixedTime(morning);
      else await page.clock.install({ time: morning });
      if (host) await page.addInitScript(installHost, host);
    },
  };
  const page = await openPage(browser, files, "/wallpaper.html", options);
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  return { page, problems };
}

const lastReport = (page: Page) => page.evaluate(() => window.__VANTREL_REPORT__ ?? null);

const hostReports = (page: Page): Promise<SceneReport[]> =>
  page.evaluate(() =>
    ((window as any).hostCalls as { command: string; args: { report: SceneReport } }[])
      .filter((call) => call.command === "wallpaper_report")
      .map((call) => call.args.report),
  );

// Waits in real time, polling from here: a page under a fake clock has no
// animation frames or timers of its own to poll with.
async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string): Promise<T> {
  for (let attempt = 0; attempt < 400; attempt++) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// Moves the page's fake clock on in small steps until `done` holds, leaving
// real time for work that no timer drives (decoding the picture).
async function advanceUntil<T>(page: Page, read: () => Promise<T>, done: (value: T) => boolean, what: string): Promise<T> {
  for (let step = 0; step < 300; step++) {
    const value = await read();
    if (done(value)) return value;
    await page.clock.runFor(16);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`gave up waiting for ${what}`);
}

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

// As the host publishes: both globals first, then the event with the envelope.
const publish = (page: Page, envelope: unknown) =>
  page.evaluate((detail: any) => {
    (window as any).__VANTREL_SNAPSHOT__ = detail?.snapshot;
    (window as any).__VANTREL_GENERATION__ = detail?.generation;
    window.dispatchEvent(new CustomEvent("vantrel:snapshot", { detail }));
  }, envelope);

const gradientDay = (title: string) => {
  const snapshot: any = structuredClone(template);
  snapshot.config.appearance.title = title;
  return snapshot;
};

// Lays the page out again for a new window size and has it report at once:
// two frames let the scene follow its new size, and focus sends a report.
async function resizeAndReport(page: Page, width: number, height: number): Promise<SceneReport | null> {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  return lastReport(page);
}

const sampleAt1020 = { generation: 1, activeId: "task-02", phase: "active", clockText: "此刻 · 本地时间10:20", error: null };

describe("the poster on a display", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => {
    ({ page, problems } = await openWallpaper({ width: 1920, height: 1080 }));
    await until(() => lastReport(page), (r) => r !== null && r.phase !== "loading", "the first poster");
  });
  afterAll(async () => page?.close());

  it.each([
    [1920, 1080],
    [1280, 1024],
    [1440, 2560],
  ])("shows the built-in sample on %i x %i, and fits", async (width, height) => {
    expect(await resizeAndReport(page, width, height)).toMatchObject({ ...sampleAt1020, width, height, dpr: 1, overflow: false });
    expect(await text(page, ".poster-title")).toBe("有序的一天");
    // The sample's picture shows, and the text takes the light picture's outline.
    expect(await page.locator(".wallpaper-scene").getAttribute("class")).toBe("wallpaper-scene anchor-right has-background-image image-tone-light");
    if (screenshots) await page.screenshot({ path: join(screenshots, `poster-${width}x${height}.png`) });
    expect(problems).toEqual([]);
  });

  it("switches a portrait display narrower than the grid to the single column, which never counts as fitting", async () => {
    expect(await resizeAndReport(page, 1080, 1920)).toMatchObject({ ...sampleAt1020, width: 1080, height: 1920, overflow: true });
    expect(await page.locator(".wallpaper-scene").getAttribute("class")).toContain("scene-narrow");
    expect(await text(page, ".narrow-label")).toBe("窄屏预览 · 单列滚动");
    if (screenshots) await page.screenshot({ path: join(screenshots, "poster-1080x1920-narrow.png") });
    expect(problems).toEqual([]);
  });

  it("shows the sample at its grid's largest on 3840 x 2160 at pixel ratio 2, and fits", async () => {
    const { page, problems } = await openWallpaper({ width: 3840, height: 2160, dpr: 2 });
    const report = await until(() => lastReport(page), (r) => r !== null && r.phase !== "loading", "the first poster");
    expect(report).toMatchObject({ ...sampleAt1020, width: 3840, height: 2160, dpr: 2, overflow: false });
    expect(await page.locator(".wallpaper-scene").evaluate((scene) => (scene as HTMLElement).style.getPropertyValue("--u"))).toBe("1.4px");
    if (screenshots) await page.screenshot({ path: join(screenshots, "poster-3840x2160@2.png") });
    expect(problems).toEqual([]);
    await page.close();
  });
});

// One wallpaper window of a host that publishes one snapshot after another.
describe("reports to the host", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => {
    ({ page, problems } = await openWallpaper({ host: { snapshot: buildSampleSnapshot(), generation: 5 }, clock: "fake" }));
  });
  afterAll(async () => page?.close());

  const reportCount = async () => (await hostReports(page)).length;
  const reportsSince = async (count: number) => (await hostReports(page)).slice(count);

  it("reports the new poster after two frames, then every 2 s and on resize and focus", async () => {
    const reports = await advanceUntil(page, () => hostReports(page), (all) => all.some((r) => r.phase !== "loading"), "a report of the poster");
    const first = reports.findIndex((r) => r.phase !== "loading");
    // Whatever went before the poster was shown says so.
    for (const early of reports.slice(0, first)) {
      expect(early).toMatchObject({ generation: 5, width: 0, height: 0, activeId: null, phase: "loading", clockText: "", overflow: true, error: null });
    }
    expect(reports[first]).toMatchObject({ generation: 5, width: 1280, height: 800, activeId: "task-02", phase: "active", overflow: false, error: null });
    expect(await page.evaluate(() => (window as any).hostCalls[0].command)).toBe("language_read");

    const shown = await reportCount();
    await page.clock.runFor(2000);
    expect(await reportCount()).toBe(shown + 1);
    await page.evaluate(() => window.dispatchEvent(new Event("resize")));
    expect(await reportCount()).toBe(shown + 2);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    expect(await reportCount()).toBe(shown + 3);
    expect(problems).toEqual([]);
  });

  it("reports a new snapshot as loading until it is shown", async () => {
    const before = await reportCount();
    await publish(page, { generation: 6, snapshot: gradientDay("新的一天") });
    await advanceUntil(page, () => reportsSince(before), (fresh) => fresh.some((r) => r.phase !== "loading"), "the new poster");
    const fresh = await reportsSince(before);
    expect(fresh.every((r) => r.generation === 6)).toBe(true);
    expect(fresh.at(-1)).toMatchObject({ generation: 6, phase: "active", activeId: "task-02", overflow: false });
    expect(fresh.slice(0, -1).every((r) => r.phase === "loading")).toBe(true);
    expect(await text(page, ".poster-title")).toBe("新的一天");
    expect(await page.locator(".wallpaper-scene").getAttribute("class")).not.toContain("has-background-image");
  });

  it("reports a snapshot that fails its check at once and keeps the poster on screen until a good one comes", async () => {
    const before = await reportCount();
    await publish(page, { generation: 7, snapshot: { ...gradientDay("坏的"), format: "vantrel.other" } });
    // No timer runs under the fake clock: this report is the load's own.
    const failed = await until(() => reportsSince(before), (fresh) => fresh.length > 0, "the error report");
    expect(failed).toEqual([
      expect.objectContaining({ generation: 7, phase: "error", error: texts.backup.text5, width: 1280, height: 800, activeId: "task-02", overflow: false }),
    ]);
    expect(await text(page, ".poster-title")).toBe("新的一天");
    await page.clock.runFor(2000);
    expect((await hostReports(page)).at(-1)).toMatchObject({ generation: 7, phase: "error", error: texts.backup.text5 });

    await publish(page, { generation: 8, snapshot: gradientDay("第二张") });
    await advanceUntil(page, () => lastReport(page), (r) => r?.generation === 8 && r.phase === "active", "the good poster");
    expect((await lastReport(page))?.error).toBeNull();
    expect(await text(page, ".poster-title")).toBe("第二张");
  });

  it("shows only the later of two snapshots whose checks finish in the opposite order", async () => {
    // The first one's picture takes a decode; the second has none.
    const slow = buildSampleSnapshot();
    slow.config.appearance.title = "慢的";
    const before = await reportCount();
    await page.evaluate(
      (details) => {
        for (const detail of details) window.dispatchEvent(new CustomEvent("vantrel:snapshot", { detail }));
      },
      [
        { generation: 9, snapshot: slow },
        { generation: 10, snapshot: gradientDay("快的") },
      ],
    );
    await advanceUntil(page, () => lastReport(page), (r) => r?.generation === 10 && r.phase === "active", "the later poster");
    // Give the picture time to decode, then let the reports run on.
    await new Promise((resolve) => setTimeout(resolve, 200));
    await page.clock.runFor(4000);
    expect(await text(page, ".poster-title")).toBe("快的");
    expect((await reportsSince(before)).filter((r) => r.generation !== 10 || r.phase === "error")).toEqual([]);
    expect(await lastReport(page)).toMatchObject({ generation: 10, phase: "active" });
    expect(problems).toEqual([]);
  });
});

describe("a failed first load", () => {
  it("is reported at once, with no poster at all", async () => {
    const { page } = await openWallpaper({ host: { snapshot: { format: "vantrel.backup" }, generation: 8 }, clock: "fake" });
    const [report] = await until(() => hostReports(page), (all) => all.length > 0, "the error report");
    expect(report).toMatchObject({
      generation: 8,
      width: 0,
      height: 0,
      activeId: null,
      phase: "error",
      clockText: "",
      overflow: true,
      error: texts.backup.text6,
    });
    expect(await page.locator(".wallpaper-scene").count()).toBe(0);
    await page.close();
  });
});

describe("language", () => {
  it("starts in the host's language and switches the scene's own texts on korvane:locale, not the document's", async () => {
    // No snapshot global: the built-in sample, in the language of the start.
    const { page, problems } = await openWallpaper({ host: { language: "en" } });
    await until(() => lastReport(page), (r) => r !== null && r.phase === "active", "the first poster");
    expect(await page.evaluate(() => [document.documentElement.lang, document.title])).toEqual(["en", "Korvane"]);
    expect(await text(page, ".poster-title")).toBe("A well-planned day");
    expect(await text(page, ".aside-label")).toBe("K O R V A N E");
    expect(await text(page, ".schedule-card.is-active .task-state")).toBe("In progress");
    expect((await lastReport(page))?.clockText).toBe("Now · Local time10:20");

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("korvane:locale", { detail: "zh-CN" })));
    await page.waitForFunction(() => document.title === "青岚晨笺 / Korvane");
    expect(await text(page, ".aside-label")).toBe("青 岚 晨 笺");
    expect(await text(page, ".focus-label")).toBe("此刻专注");
    expect(await text(page, ".status-remaining .status-value")).toBe("10 分钟");
    expect(await text(page, ".schedule-column-heading .column-label")).toBe("从这里开始");
    // The document's own texts stay as they were loaded.
    expect(await text(page, ".poster-title")).toBe("A well-planned day");
    expect(await text(page, ".schedule-card.is-active .task-title")).toBe("Deep work");
    expect(problems).toEqual([]);
    await page.close();
  });
});

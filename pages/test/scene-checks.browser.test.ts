// The wallpaper's scene checks on real layout and a real canvas, and its clock
// under a controlled wall clock.
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundleFixture, launchBrowser, openPage, type Files } from "./browser";

// Chromium inherits the zone, so local times below are the same everywhere.
process.env.TZ = "Asia/Shanghai";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

let browser: Browser;
let files: Files;

beforeAll(async () => {
  const script = await bundleFixture(here("./fixtures/scene-checks-page.tsx"));
  const shell = `<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><style>
  body { margin: 0; font: 20px/1.5 sans-serif; }
  p, h1 { margin: 0; }
  .wallpaper-scene { position: relative; width: 1920px; height: 1080px; overflow: hidden; }
  .wallpaper-scene > *, .schedule-card > * { position: absolute; }
</style></head>
<body><div id="poster"></div><script src="/page.js"></script></body>
</html>`;
  files = {
    "/index.html": { body: shell, type: "text/html; charset=utf-8" },
    "/page.js": { body: script, type: "text/javascript; charset=utf-8" },
  };
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

// Records uncaught errors and console errors, which the checks must never cause.
async function open(): Promise<{ page: Page; problems: string[] }> {
  const page = await openPage(browser, files);
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  return { page, problems };
}

const showPoster = (page: Page, markup: string) =>
  page.evaluate((html) => {
    document.getElementById("poster")!.innerHTML = html;
  }, markup);

const overflowOf = (page: Page) => page.evaluate(() => checks.detectOverflow(document.querySelector(".wallpaper-scene")!));

// A poster whose parts all fit; `parts` replaces or adds pieces to test one rule.
type Parts = { classes?: string; size?: string; title?: string; card?: string; cardChild?: string; loose?: string; aside?: string };
function poster(parts: Parts = {}): string {
  return `<div class="wallpaper-scene anchor-right ${parts.classes ?? ""}" style="${parts.size ?? ""}" data-phase="active">
  <header class="poster-heading" style="left: 0; top: 0; width: 1920px; height: 160px">
    <h1 class="poster-title" style="position: absolute; left: 400px; top: 20px; width: 600px; white-space: nowrap; overflow: hidden">${parts.title ?? "平常的一天"}</h1>
  </header>
  ${parts.aside ?? ""}
  <article class="schedule-card is-active" data-task-id="task-02" style="${parts.card ?? "left: 100px; top: 200px; width: 400px; height: 100px"}">
    <p class="task-time" style="left: 10px; top: 10px; width: 150px">09:00–10:00</p>
    ${parts.cardChild ?? ""}
  </article>
  ${parts.loose ?? ""}
  <footer class="poster-status" style="left: 0; top: 980px; width: 1920px; height: 90px">
    <div class="status-clock" style="position: absolute; left: 0; top: 0">
      <span class="status-label">此刻 · 本地时间</span><strong>10:20</strong>
    </div>
    <p class="status-value" style="position: absolute; left: 400px; top: 0; width: 300px">深度工作</p>
  </footer>
</div>`;
}

const noto = "font: 600 29px/1.1 'Noto Sans CJK SC';";
const clamp = "display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 1; overflow: hidden;";

const longTitle = "一个很长很长的海报标题，一行放不下它的全部文字";

describe("detectOverflow", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => ({ page, problems } = await open()));
  afterAll(async () => page?.close());

  it.each<[string, string, boolean]>([
    ["a poster whose parts all fit", poster(), false],
    ["the narrow layout, even when everything fits", poster({ classes: "scene-narrow" }), true],
    ["a poster title longer than its single line", poster({ title: longTitle }), true],
    ["a card text 2 px past its card", poster({ cardChild: '<p class="task-title" style="left: 10px; bottom: -2px">A</p>' }), false],
    ["a card text 3 px past its card", poster({ cardChild: '<p class="task-title" style="left: 10px; bottom: -3px">A</p>' }), true],
    ["a card text 3 px left of its card", poster({ cardChild: '<p class="task-note" style="left: -3px; top: 10px; width: 20px">A</p>' }), true],
    ["a loose text 1 px past the scene's bottom", poster({ loose: '<p class="poster-subtitle" style="left: 800px; bottom: -1px">B</p>' }), false],
    ["a loose text 2 px past the scene's bottom", poster({ loose: '<p class="poster-subtitle" style="left: 800px; bottom: -2px">B</p>' }), true],
    ["a loose text far above the scene's top", poster({ loose: '<p class="poster-subtitle" style="left: 800px; top: -200px">B</p>' }), false],
    // Noto CJK's ascent and descent are taller than a line of 1.1; nothing is cut.
    ["a card title whose glyphs are taller than its line", poster({ cardChild: `<p class="task-title" style="${noto} left: 10px; top: 10px; width: 300px">深度工作</p>` }), false],
    ["a card title whose second line is outside its box", poster({ cardChild: `<p class="task-title" style="${noto} left: 10px; top: 10px; width: 70px; height: 32px">深度工作</p>` }), true],
    ["a card title clamped to one line", poster({ cardChild: `<p class="task-title" style="${noto} ${clamp} left: 10px; top: 10px; width: 70px">深度工作</p>` }), false],
    ["a card beyond the scene's right edge", poster({ card: "left: 1700px; top: 200px; width: 240px; height: 100px" }), true],
    [
      "an overflowing side column that is not displayed",
      poster({ aside: '<aside class="poster-aside" style="display: none; left: 0; top: 200px; width: 80px; height: 400px"><p class="side-quote" style="position: absolute; top: 0; width: 900px">Q</p></aside>' }),
      false,
    ],
    [
      "the same side column displayed",
      poster({ aside: '<aside class="poster-aside" style="left: 0; top: 200px; width: 80px; height: 400px"><p class="side-quote" style="position: absolute; top: 0; width: 900px">Q</p></aside>' }),
      true,
    ],
  ])("%s", async (_name, markup, overflows) => {
    await showPoster(page, markup);
    expect(await overflowOf(page)).toBe(overflows);
    expect(problems).toEqual([]);
  });
});

describe("buildSceneReport", () => {
  let page: Page;
  beforeAll(async () => {
    ({ page } = await open());
    // 10:20:30.456 in Shanghai.
    await page.clock.setFixedTime(new Date("2026-03-01T02:20:30.456Z"));
  });
  afterAll(async () => page?.close());

  it("describes the first scene as it is laid out", async () => {
    const first = poster({ size: "width: 1000.5px; height: 700.4px" });
    await showPoster(page, first + poster().replace("task-02", "second-scene"));
    const report = await page.evaluate(() => checks.buildSceneReport(null, 7));
    expect(Object.keys(report)).toEqual([
      "generation",
      "width",
      "height",
      "dpr",
      "activeId",
      "phase",
      "clockText",
      "secondsOfDay",
      "overflow",
      "renderedAt",
      "error",
    ]);
    expect(report).toEqual({
      generation: 7,
      width: 1001,
      height: 700,
      dpr: 1,
      activeId: "task-02",
      phase: "active",
      clockText: "此刻 · 本地时间10:20",
      secondsOfDay: 10 * 3600 + 20 * 60 + 30,
      // The 1920 px heading and footer stick out of the 1000.5 px scene.
      overflow: true,
      renderedAt: "2026-03-01T02:20:30.456Z",
      error: null,
    });
  });

  it("reports a fitting poster with its load error", async () => {
    await showPoster(page, poster().replace(' is-active" data-task-id="task-02"', '"').replace('data-phase="active"', 'data-phase="gap"'));
    const report = await page.evaluate(() => checks.buildSceneReport("桌面配置不能超过 15 MiB。", 3));
    expect(report).toMatchObject({ width: 1920, height: 1080, activeId: null, phase: "gap", overflow: false, error: "桌面配置不能超过 15 MiB。" });
  });

  it("reports no scene as loading, empty and overflowing", async () => {
    await showPoster(page, "");
    const report = await page.evaluate(() => checks.buildSceneReport(undefined, 1));
    expect(report).toEqual({
      generation: 1,
      width: 0,
      height: 0,
      dpr: 1,
      activeId: null,
      phase: "loading",
      clockText: "",
      secondsOfDay: 37230,
      overflow: true,
      renderedAt: "2026-03-01T02:20:30.456Z",
      error: null,
    });
  });
});

describe("detectImageTone", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => ({ page, problems } = await open()));
  afterAll(async () => page?.close());

  const picture = (kind: string) => page.evaluate((k) => checks.picture(k), kind);
  const show = (source: string | null, brightness: number, overlayOpacity: number) =>
    page.evaluate(([s, b, o]) => {
      checks.showTone(s, b, o);
      return checks.tone;
    }, [source, brightness, overlayOpacity] as const);
  const settlesOn = (tone: string, mixed: boolean) =>
    page.waitForFunction(([t, m]) => checks.tone?.tone === t && checks.tone.mixed === m, [tone, mixed] as const);

  it("samples the whole picture on a 16 × 16 canvas", async () => {
    const samples = await page.evaluate(async (source) => Array.from((await checks.sampleImage(source))!), await picture("split"));
    expect(samples.length).toBe(256 * 4);
    const row = Array.from({ length: 16 }, (_, x) => samples.slice(x * 4, x * 4 + 4));
    expect(row.slice(0, 8).every((rgba) => rgba.join() === "0,0,0,255")).toBe(true);
    expect(row.slice(8).every((rgba) => rgba.join() === "255,255,255,255")).toBe(true);
  });

  it("answers light without a picture", async () => {
    expect(await show(null, 1, 0)).toEqual({ tone: "light", mixed: false });
  });

  it("follows the picture, and the brightness and overlay without loading it again", async () => {
    const black = await picture("black");
    // Until the picture has loaded the poster keeps the light tone.
    expect(await show(black, 1, 0)).toEqual({ tone: "light", mixed: false });
    await settlesOn("dark", false);
    expect(await show(black, 1, 0.5)).toEqual({ tone: "dark", mixed: false });

    const white = await picture("white");
    await show(white, 0.6, 0);
    await settlesOn("dark", false);
    expect(await show(white, 1, 0)).toEqual({ tone: "light", mixed: false });

    await show(await picture("split"), 1, 0);
    await settlesOn("light", true);

    // A transparent picture shows the paper: dark only when dimmed.
    const clear = await picture("clear");
    await show(clear, 0.6, 0);
    await settlesOn("dark", false);
    expect(await show(clear, 1, 0)).toEqual({ tone: "light", mixed: false });
    expect(problems).toEqual([]);
  });

  it("answers light for a picture that does not decode, and reports nothing", async () => {
    const broken = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA";
    await show(await picture("black"), 1, 0);
    await settlesOn("dark", false);
    expect(await show(broken, 1, 0)).toEqual({ tone: "light", mixed: false });
    expect(await page.evaluate((source) => checks.sampleImage(source), broken)).toBeNull();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.evaluate(() => checks.tone)).toEqual({ tone: "light", mixed: false });
    expect(problems).toEqual([]);
  });
});

describe("useSecondsOfDay", () => {
  it("reads the wall clock at mount, every second and on focus, page show and visibility changes, until unmounted", async () => {
    const { page } = await open();
    const local = (time: string) => new Date(`2026-03-01T${time}+08:00`);
    await page.clock.install({ time: local("10:20:30.000") });
    const values = () => page.evaluate(() => checks.clockValues);

    await page.evaluate(() => checks.showClock(true));
    await page.clock.runFor(100);
    expect(await values()).toEqual([null, 37230]);

    await page.clock.runFor(1000);
    expect(await values()).toEqual([null, 37230, 37231]);

    // A clock change shows at the next read, not counted up from the last one.
    await page.clock.setSystemTime(local("12:00:00.500"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.setSystemTime(local("12:00:05.500"));
    await page.evaluate(() => window.dispatchEvent(new Event("pageshow")));
    await page.clock.setSystemTime(local("12:00:09.500"));
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    expect((await values()).slice(3)).toEqual([43200, 43205, 43209]);

    await page.evaluate(() => checks.showClock(false));
    const seen = (await values()).length;
    await page.clock.runFor(3000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    expect((await values()).length).toBe(seen);
    await page.close();
  });
});

// The table of screens, languages, times of day and documents the poster must
// fit, and how one case is measured. Shared by the Chromium and the WebKitGTK
// runs, so both engines answer the same questions about the same page.
//
// Fonts: the faces scripts/setup.sh installs, fonts-noto-cjk: Noto Sans CJK
// SC and Noto Serif CJK SC, which the style sheet's aliases put before the
// generic families, so they draw Chinese and Latin text alike. DejaVu Sans and
// Serif (fonts-dejavu-core, which Debian's fontconfig brings) answer the
// generic families and draw only what Noto CJK lacks. There is no Segoe UI,
// Microsoft YaHei, Georgia or SimSun: Latin text is drawn with Noto CJK's
// wider Latin glyphs, so English lines run longer than on Windows.
import { fileURLToPath } from "node:url";
import { buildSampleSnapshot } from "../shared/sample";
import type { Snapshot } from "../shared/schema";
import type { SceneReport } from "../wallpaper/scene-report";
import { bundleFixture } from "./browser";
import type { ProbeResult } from "./poster-probe";

export const screens: readonly [number, number][] = [
  [1280, 800],
  [1366, 768],
  [1440, 900],
  [1536, 864],
  [1600, 900],
  [1920, 1080],
  [2560, 1080],
  [2560, 1440],
  [3440, 1440],
  [3840, 2160],
];

export const scales = [1, 2] as const;
export const locales = ["zh-CN", "en"] as const;
export type Locale = (typeof locales)[number];

const minute = (hours: number, minutes: number) => (hours * 60 + minutes) * 60;

// The sample's day runs 08:30–18:00; "middle" is its fifth activity, whose
// first line ("Lunch and a walk", "午餐与散步") is the longest of the day.
export const moments = [
  { name: "before", seconds: minute(7, 40), phase: "before", activeId: null },
  { name: "first", seconds: minute(8, 45), phase: "active", activeId: "task-01" },
  { name: "middle", seconds: minute(12, 45), phase: "active", activeId: "task-05" },
  { name: "last", seconds: minute(17, 45), phase: "active", activeId: "task-10" },
  { name: "after", seconds: minute(19, 30), phase: "after", activeId: null },
] as const;

export type Measurement = { report: SceneReport; hostReport: SceneReport | null; probe: ProbeResult };

// A wallpaper window of one engine, showing the page as the host does.
export interface PosterWindow {
  resize(width: number, height: number): Promise<void>;
  // Runs a script expression in the page and answers its (awaited) JSON value.
  evaluate<T>(expression: string): Promise<T>;
  close(): Promise<void>;
}

export type OpenPoster = (options: { dpr: number; locale: Locale; snapshot: Snapshot }) => Promise<PosterWindow>;

// Runs before the page's scripts: a wall clock the test sets in local time,
// and the probe.
export async function pageScripts(): Promise<string> {
  const probe = await bundleFixture(fileURLToPath(new URL("./fixtures/poster-probe-page.ts", import.meta.url)));
  const clock = `(() => {
  const RealDate = Date;
  let fixed = null;
  class TestDate extends RealDate {
    constructor(...args) {
      if (args.length === 0 && fixed !== null) super(fixed);
      else super(...args);
    }
    static now() {
      return fixed !== null ? fixed : RealDate.now();
    }
  }
  globalThis.Date = TestDate;
  globalThis.__setPosterClock = (seconds) => {
    fixed = new RealDate(2026, 2, 2).getTime() + seconds * 1000;
  };
  globalThis.__setPosterClock(${minute(10, 20)});
})();`;
  return `${clock}\n${probe}`;
}

// Lets the scene follow a new size or time: its size observer, the render and
// the side column's fitting each take a frame at most.
const settle = "new Promise((done) => { let n = 4; const step = () => (--n ? requestAnimationFrame(step) : done()); requestAnimationFrame(step); })";

// Sets the clock, lets the poster render, then has the page report (focus
// sends a report at once) and probes what a user would see.
export async function measure(window: PosterWindow, seconds: number): Promise<Measurement> {
  return window.evaluate<Measurement>(`(async () => {
  __setPosterClock(${seconds});
  window.dispatchEvent(new Event("focus"));
  await ${settle};
  window.dispatchEvent(new Event("focus"));
  await new Promise((done) => setTimeout(done, 0));
  return { report: window.__VANTREL_REPORT__, hostReport: window.__KORVANE_IPC__ ? await window.__KORVANE_IPC__.invoke("test_last_report", {}) : null, probe: __posterProbe() };
})()`);
}

// Shows another document as the host publishes one, and waits until it is on screen.
export async function publish(window: PosterWindow, snapshot: Snapshot, generation: number): Promise<void> {
  await window.evaluate(`(async () => {
  const detail = { snapshot: ${JSON.stringify(snapshot)}, generation: ${generation} };
  window.__VANTREL_SNAPSHOT__ = detail.snapshot;
  window.__VANTREL_GENERATION__ = detail.generation;
  window.dispatchEvent(new CustomEvent("vantrel:snapshot", { detail }));
  for (let i = 0; i < 500; i++) {
    await ${settle};
    window.dispatchEvent(new Event("focus"));
    const report = window.__VANTREL_REPORT__;
    if (report && report.generation === ${generation} && report.phase !== "loading") return true;
  }
  throw new Error("the snapshot never showed");
})()`);
}

// Waits for the first poster after the page loads.
export async function firstPoster(window: PosterWindow): Promise<void> {
  await window.evaluate(`(async () => {
  for (let i = 0; i < 500; i++) {
    const report = window.__VANTREL_REPORT__;
    if (report && report.phase !== "loading") return true;
    await new Promise((done) => setTimeout(done, 20));
  }
  throw new Error("no poster");
})()`);
}

export function sample(locale: Locale): Snapshot {
  return buildSampleSnapshot(locale);
}

// ---- The limits a user can reach within the document's rules ----

type Edit = (snapshot: Snapshot) => void;

export function edited(locale: Locale, ...edits: Edit[]): Snapshot {
  const snapshot = sample(locale);
  for (const edit of edits) edit(snapshot);
  return snapshot;
}

// Exactly `count` code points of `text`, repeated.
export function ofLength(text: string, count: number): string {
  const points = [...text];
  return Array.from({ length: count }, (_, i) => points[i % points.length]).join("");
}

const extraActivities = {
  "zh-CN": ["晚间散步\n放下屏幕，慢慢走一走", "阅读时光\n读几页喜欢的书"],
  en: ["Evening walk\nStep away from the screen", "Reading time\nA few pages of a good book"],
};

export const twelveActivities =
  (locale: Locale): Edit =>
  (snapshot) => {
    const [walk, read] = extraActivities[locale];
    snapshot.config.schedule.items.push(
      { id: "task-11", startMinute: 1080, endMinute: 1110, title: walk, icon: "activity" },
      { id: "task-12", startMinute: 1140, endMinute: 1200, title: read, icon: "book" },
    );
  };

const words = { "zh-CN": "专注推进让上午的想法再向前一步整理成果认真完成最后", en: "Focus on the main project and move it forward " };

// Every activity's title at the longest the rules allow (40 code points):
// a first line of `head` code points and a note of the rest.
export const longestTitles =
  (locale: Locale, head: number, total = 40): Edit =>
  (snapshot) => {
    for (const item of snapshot.config.schedule.items) {
      const first = ofLength(words[locale], head).trim();
      item.title = head >= total ? ofLength(words[locale], total) : `${first}\n${ofLength(words[locale], total - 1 - [...first].length)}`;
    }
  };

export const longestQuote =
  (locale: Locale, lines: number): Edit =>
  (snapshot) => {
    const text = locale === "en" ? "Time to focus, room to breathe, and rest" : "专注有时留白有度每一个平常的日子也值得认真度过";
    if (lines <= 1) snapshot.config.appearance.sideQuote = ofLength(text, 40);
    else {
      const per = Math.floor((40 - (lines - 1)) / lines);
      snapshot.config.appearance.sideQuote = Array.from({ length: lines }, () => ofLength(text, per)).join("\n");
    }
  };

export const longestTitle =
  (locale: Locale): Edit =>
  (snapshot) => {
    snapshot.config.appearance.title = ofLength(locale === "en" ? "A well-planned long day " : "有序而从容的一天", 24).trim();
  };

export const longestSubtitle =
  (locale: Locale): Edit =>
  (snapshot) => {
    snapshot.config.appearance.subtitle = ofLength(locale === "en" ? "A little focus. A little breathing room. " : "一点专注，一点留白，慢慢把今天过好。", 40);
  };

export const largeType: Edit = (snapshot) => {
  snapshot.config.appearance.fontScale = "large";
};

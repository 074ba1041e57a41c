// The table of screens, languages, times of day and documents the poster must
// fit, and how one case is measured. Shared by the Chromium and the WebKitGTK
// runs, so both engines answer the same questions about the same page.
//
// Fonts: the machine has only what scripts/setup.sh installs, fonts-noto-cjk
// (Noto Sans CJK SC and Noto Serif CJK SC, which the style sheet names for
// its sans and serif faces) and DejaVu Sans and Serif (the generic fallbacks
// fontconfig answers, for Latin text outside those faces). There is no Segoe
// UI, Microsoft YaHei, Georgia or SimSun: Latin text is drawn with Noto CJK's
// own Latin glyphs, which run wider than the Windows faces.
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

// The poster's fit and its past state, as one suite that each engine's test
// file runs with its own way of opening wallpaper windows.
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Snapshot } from "../shared/schema";
import { assetOf } from "./images";
import {
  edited,
  firstPoster,
  largeType,
  locales,
  longestQuote,
  longestSubtitle,
  longestTitle,
  longestTitles,
  measure,
  moments,
  publish,
  sample,
  scales,
  screens,
  twelveActivities,
  type Locale,
  type Measurement,
  type OpenPoster,
  type PosterWindow,
} from "./poster-fit";

export type Engine = { name: string; start: () => Promise<OpenPoster>; stop: () => Promise<void> };

const screenName = ([width, height]: readonly [number, number]) => `${width}×${height}`;
const at = (hours: number, minutes: number) => (hours * 60 + minutes) * 60;

// What is wrong with a measurement that should fit: the scene report and the
// boxes must agree that nothing is cut, and the host must get the same report.
function unfit(m: Measurement, size: readonly [number, number], dpr: number): string[] {
  const problems = [...m.probe.cuts];
  if (m.report.overflow) problems.push("the scene report says overflow");
  if (m.report.width !== size[0] || m.report.height !== size[1]) problems.push(`the report measures ${m.report.width}×${m.report.height}`);
  if (m.report.dpr !== dpr) problems.push(`the report's pixel ratio is ${m.report.dpr}`);
  if (!isDeepStrictEqual(m.hostReport, m.report)) problems.push("the host received another report");
  return problems;
}

// The limits a user can reach, each with the outcome it should have. A
// screen listed under `fitsOn` is one where an otherwise unfitting document
// does fit.
type Limit = {
  name: string;
  locale: Locale;
  snapshot: () => Snapshot;
  seconds: number;
  outcome: "fits" | "overflows";
  fitsOn?: string[];
};

const noon = at(12, 45); // the fifth activity runs, in ten or twelve

const limits: Limit[] = locales.flatMap((locale): Limit[] => [
  { name: "twelve activities", locale, snapshot: () => edited(locale, twelveActivities(locale)), seconds: noon, outcome: "fits" },
  { name: "large type", locale, snapshot: () => edited(locale, largeType), seconds: noon, outcome: "fits" },
  { name: "large type and twelve activities", locale, snapshot: () => edited(locale, largeType, twelveActivities(locale)), seconds: noon, outcome: "fits" },
  // The side column clamps the quote: it fits, with an ellipsis.
  { name: "the longest quote, in one paragraph", locale, snapshot: () => edited(locale, longestQuote(locale, 1)), seconds: noon, outcome: "fits" },
  { name: "the longest quote, in twenty lines", locale, snapshot: () => edited(locale, longestQuote(locale, 20)), seconds: noon, outcome: "fits" },
  { name: "the longest quote in large type", locale, snapshot: () => edited(locale, largeType, longestQuote(locale, 1)), seconds: noon, outcome: "fits" },
  { name: "the longest subtitle in large type", locale, snapshot: () => edited(locale, largeType, longestSubtitle(locale)), seconds: noon, outcome: "fits" },
  ...(locale === "en"
    ? ([
        { name: "the longest poster title", locale, snapshot: () => edited(locale, longestTitle(locale)), seconds: noon, outcome: "fits" },
        { name: "the longest activity titles", locale, snapshot: () => edited(locale, longestTitles(locale, 40)), seconds: noon, outcome: "fits" },
        {
          name: "the longest activity titles, twelve of them",
          locale,
          snapshot: () => edited(locale, twelveActivities(locale), longestTitles(locale, 40)),
          seconds: noon,
          outcome: "fits",
        },
      ] as Limit[])
    : ([
        // Titles never wrap: 24 Chinese characters are wider than the title's row.
        { name: "the longest poster title", locale, snapshot: () => edited(locale, longestTitle(locale)), seconds: noon, outcome: "overflows" },
        // Forty Chinese characters take four lines of the card's title size,
        // twice what a card of ten holds; the cards show the schedule itself
        // and are never clamped. Only the largest screen's capped grid holds them.
        {
          name: "the longest activity titles",
          locale,
          snapshot: () => edited(locale, longestTitles(locale, 40)),
          seconds: noon,
          outcome: "overflows",
          fitsOn: ["3840×2160"],
        },
      ] as Limit[])),
  {
    name: "every text at its longest, in large type, twelve activities",
    locale,
    snapshot: () => edited(locale, largeType, twelveActivities(locale), longestTitles(locale, 40), longestQuote(locale, 1), longestTitle(locale), longestSubtitle(locale)),
    seconds: noon,
    outcome: "overflows",
    // The English texts need four card lines only where a card row is short:
    // on 16:10 screens and on the capped 4K grid there is room.
    fitsOn: locale === "en" ? ["1280×800", "1440×900", "3840×2160"] : [],
  },
]);

// Relative luminance and contrast ratio of CSS colours "rgb(r, g, b)".
function luminance(colour: string): number {
  const [r, g, b] = colour.match(/[\d.]+/g)!.slice(0, 3).map((value) => {
    const c = Number(value) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

function withPicture(colour: string | null): Snapshot {
  const snapshot = sample("zh-CN");
  if (colour === null) {
    snapshot.config.appearance.background.kind = "gradient";
    snapshot.config.appearance.background.assetId = null;
    snapshot.assets = [];
    return snapshot;
  }
  const picture = execFileSync("convert", ["-size", "64x36", `xc:${colour}`, "png:-"]);
  snapshot.assets = [assetOf(picture, "image/png", 64, 36, snapshot.assets[0].id) as Snapshot["assets"][number]];
  return snapshot;
}

// A walk through every screen takes tens of seconds in WebKitGTK at pixel
// ratio 2, longer on a loaded machine.
const walkTimeout = 240_000;

export function posterFitSuite(engine: Engine) {
  let open: OpenPoster;
  beforeAll(async () => {
    open = await engine.start();
  });
  afterAll(async () => engine.stop());

  // One window per pixel ratio and language, all at work at once; each walks
  // the screens and the times of day.
  describe(`the built-in sample in ${engine.name}`, () => {
    it.concurrent.each(scales.flatMap((dpr) => locales.map((locale) => [dpr, locale] as const)))(
      "fits every common screen all day, at pixel ratio %i in %s",
      async (dpr, locale) => {
        const window = await open({ dpr, locale, snapshot: sample(locale) });
        try {
          await firstPoster(window);
          const failures: string[] = [];
          for (const size of screens) {
            await window.resize(...size);
            for (const moment of moments) {
              const m = await measure(window, moment.seconds);
              const problems = unfit(m, size, dpr);
              if (m.report.phase !== moment.phase || m.report.activeId !== moment.activeId) problems.push(`the report says ${m.report.phase} ${m.report.activeId}`);
              // The sample's own texts show whole; only the decorative lines may give way.
              if (m.probe.clamped.length) problems.push(`clamped: ${m.probe.clamped.join(", ")}`);
              if (problems.length) failures.push(`${screenName(size)} ${moment.name}: ${problems.join("; ")}`);
            }
          }
          expect(failures).toEqual([]);
        } finally {
          await window.close();
        }
      },
      walkTimeout,
    );
  });

  describe(`the limits a user can reach, in ${engine.name}`, () => {
    it.concurrent.each(limits.map((limit) => [limit.name, limit.locale, limit] as const))("%s (%s)", async (_name, locale, limit) => {
      const window = await open({ dpr: 1, locale, snapshot: limit.snapshot() });
      try {
        await firstPoster(window);
        const failures: string[] = [];
        for (const size of screens) {
          await window.resize(...size);
          const m = await measure(window, limit.seconds);
          const fits = limit.outcome === "fits" || limit.fitsOn?.includes(screenName(size));
          if (fits) {
            const problems = unfit(m, size, 1);
            if (problems.length) failures.push(`${screenName(size)} should fit: ${problems.join("; ")}`);
          } else if (!m.report.overflow || m.probe.cuts.length === 0) {
            // Overflow that really is there: the report says so and the boxes show it.
            failures.push(`${screenName(size)} should overflow: report ${m.report.overflow}, cuts ${m.probe.cuts.length}`);
          }
        }
        expect(failures).toEqual([]);
      } finally {
        await window.close();
      }
    }, walkTimeout);
  });

  describe(`the past state in ${engine.name}`, () => {
    let window: PosterWindow;
    beforeAll(async () => {
      window = await open({ dpr: 1, locale: "zh-CN", snapshot: withPicture(null) });
      await firstPoster(window);
      await window.resize(1920, 1080);
    });
    afterAll(async () => window?.close());

    // At 10:20 the first activity is over and the fourth is still to come.
    it.each([
      ["without a picture", null, "wallpaper-scene anchor-right"],
      ["over a light picture", "#e8dcc4", "wallpaper-scene anchor-right has-background-image image-tone-light"],
      ["over a dark picture", "#16241c", "wallpaper-scene anchor-right has-background-image image-tone-dark"],
    ])("shows finished activities apart from those to come %s", async (_name, colour, classes) => {
      await publish(window, withPicture(colour), Date.now());
      const read = () =>
        window.evaluate<{ classes: string; past: string; future: string; pastTime: string; futureTime: string }>(`(async () => {
  const colour = (id, part) => getComputedStyle(document.querySelector('[data-task-id="' + id + '"] .' + part)).color;
  return { classes: document.querySelector(".wallpaper-scene").className, past: colour("task-01", "task-title"), future: colour("task-04", "task-title"),
    pastTime: colour("task-01", "task-time"), futureTime: colour("task-04", "task-time") };
})()`);
      let seen = await read();
      // The picture's tone follows once the picture has decoded.
      for (let i = 0; i < 100 && seen.classes !== classes; i++) {
        await measure(window, at(10, 20));
        seen = await read();
      }
      expect(seen.classes).toBe(classes);
      await measure(window, at(10, 20));
      seen = await read();
      // As far apart as the faded title is without a picture (#687260 on #30392f, 2.37:1).
      expect(contrast(seen.past, seen.future)).toBeGreaterThan(2.3);
      if (colour !== null) expect(contrast(seen.pastTime, seen.futureTime)).toBeGreaterThan(2.3);
    });
  });
}

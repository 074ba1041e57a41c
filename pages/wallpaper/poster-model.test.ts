import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "../shared/locale";
import { buildSampleConfig } from "../shared/sample";
import type { Config, ScheduleItem } from "../shared/schema";
import {
  backgroundStyle,
  clockText,
  isNarrow,
  minuteText,
  nextText,
  posterUnit,
  sceneClasses,
  sceneProperties,
  sortedActivities,
  spanText,
  splitColumns,
  statusText,
  timeLeftText,
  titleLines,
} from "./poster-model";
import type { ScheduleState } from "./schedule-engine";

afterEach(() => setLocale("zh-CN"));

const activity = (id: string, startMinute: number, endMinute: number, title = id): ScheduleItem => ({ id, startMinute, endMinute, title, icon: "dot" });
const idle = (phase: ScheduleState["phase"], nextDayOffset: 0 | 1 = 0): ScheduleState => ({
  phase,
  activeId: null,
  nextId: null,
  nextDayOffset,
  remainingSeconds: null,
  progress: null,
});

describe("poster size", () => {
  it.each([
    [1920, 1080, 1, false],
    [2560, 1440, 2560 / 1920, false],
    [3840, 2160, 1.4, false],
    [1366, 768, 768 / 1080, false],
    [1280, 1440, 1280 / 1920, false],
    [1280, 720, 1280 / 1920, false],
    [1279, 720, 1279 / 1920, true],
    [1280, 719, 719 / 1080, true],
    [960, 1080, 0.5, true],
  ])("%i x %i: unit %f, narrow %s", (width, height, unit, narrow) => {
    expect(posterUnit({ width, height })).toBeCloseTo(unit, 9);
    expect(isNarrow({ width, height })).toBe(narrow);
  });
});

describe("time texts", () => {
  it.each([
    [0, "00:00"],
    [510, "08:30"],
    [1439, "23:59"],
    [1440, "24:00"],
  ])("minute %i reads %s", (minute, text) => {
    expect(minuteText(minute)).toBe(text);
  });

  it("writes spans with an em dash and the clock from whole minutes", () => {
    expect(spanText(540, 630)).toBe("09:00 — 10:30");
    expect(clockText(null)).toBe("--:--");
    expect(clockText(37_259)).toBe("10:20");
    expect(clockText(86_399)).toBe("23:59");
  });

  it.each([
    ["zh-CN", 59, "不足 1 分钟"],
    ["zh-CN", 60, "1 分钟"],
    ["zh-CN", 61, "2 分钟"],
    ["en", 59, "Under 1 min"],
    ["en", 3600, "60 min"],
    ["en", 3601, "61 min"],
  ] as const)("%s: %i s left reads %s", (locale, seconds, text) => {
    setLocale(locale);
    expect(timeLeftText(seconds)).toBe(text);
  });
});

describe("activities", () => {
  it("splits a title into its name and note lines", () => {
    expect(titleLines("深度工作")).toEqual({ head: "深度工作", note: [] });
    expect(titleLines("Deep work\nline one\r\nline two")).toEqual({ head: "Deep work", note: ["line one", "line two"] });
  });

  it("sorts by start and keeps document order among equal starts", () => {
    const items = [activity("late", 600, 660), activity("first-at-nine", 540, 560), activity("second-at-nine", 540, 550)];
    expect(sortedActivities(items).map((item) => item.id)).toEqual(["first-at-nine", "second-at-nine", "late"]);
    expect(items[0].id).toBe("late");
  });

  it.each([
    [0, [], [], 1],
    [1, ["a"], [], 1],
    [5, ["a", "b", "c"], ["d", "e"], 3],
    [12, ["a", "b", "c", "d", "e", "f"], ["g", "h", "i", "j", "k", "l"], 6],
  ])("%i activities fill the columns %j and %j with %i rows", (count, first, second, rows) => {
    const items = "abcdefghijkl".slice(0, count).split("").filter(Boolean).map((id, index) => activity(id, index * 60, index * 60 + 30));
    const columns = splitColumns(items);
    expect(columns.first.map((item) => item.id)).toEqual(first);
    expect(columns.second.map((item) => item.id)).toEqual(second);
    expect(columns.rows).toBe(rows);
  });
});

describe("status texts", () => {
  const running = activity("run", 540, 600, "深度工作\n留一段完整时间");
  it.each<[string, ScheduleState, ScheduleItem | undefined, string]>([
    ["empty", idle("empty"), undefined, "今天暂无安排"],
    ["before", idle("before"), undefined, "今日安排尚未开始"],
    ["gap", idle("gap"), undefined, "当前没有安排"],
    ["after", idle("after", 1), undefined, "今日安排已结束"],
    ["active", { ...idle("active"), activeId: "run" }, running, "深度工作"],
    ["active without its activity", { ...idle("active"), activeId: "gone" }, undefined, ""],
  ])("%s", (_name, state, active, text) => {
    expect(statusText(state, active)).toBe(text);
  });

  it("names the next activity by start and first line, tomorrow's in its own words", () => {
    const next = activity("n", 510, 540, "晨间计划\n梳理今天的三件要事");
    expect(nextText(idle("gap"), next)).toEqual({ label: "接下来", value: "08:30  晨间计划" });
    expect(nextText(idle("after", 1), next)).toEqual({ label: "明天的第一项", value: "08:30  晨间计划" });
    setLocale("en");
    expect(nextText(idle("before"), undefined)).toEqual({ label: "Up next", value: "Enjoy your free time" });
  });
});

describe("scene root", () => {
  const config = (change: (config: Config) => void = () => undefined) => {
    const result = buildSampleConfig();
    change(result);
    return result;
  };
  const light = { tone: "light", mixed: false } as const;

  it.each<[string, Config, boolean, { tone: "light" | "dark"; mixed: boolean }, string]>([
    ["the sample without its picture", config(), false, { tone: "dark", mixed: true }, "wallpaper-scene anchor-right"],
    ["a light picture", config(), true, light, "wallpaper-scene anchor-right has-background-image image-tone-light"],
    ["a dark, mixed picture", config(), true, { tone: "dark", mixed: true }, "wallpaper-scene anchor-right has-background-image image-tone-dark image-contrast-mixed"],
    [
      "eleven activities in large type, centred",
      config((c) => {
        c.appearance.anchor = "center";
        c.appearance.fontScale = "large";
        c.schedule.items.push(activity("x", 1100, 1120));
      }),
      false,
      light,
      "wallpaper-scene anchor-center scene-dense type-large",
    ],
  ])("%s", (_name, c, picture, tone, classes) => {
    expect(sceneClasses(c, { width: 1920, height: 1080 }, picture, tone)).toBe(classes);
  });

  it("is narrow and not dense with ten activities in a small window", () => {
    expect(sceneClasses(config(), { width: 1000, height: 700 }, false, light)).toBe("wallpaper-scene anchor-right scene-narrow");
  });

  it("sizes and colours the poster from the document and the window", () => {
    const c = config((c) => {
      c.appearance.accent = "amber";
      c.appearance.fontScale = "large";
    });
    expect(sceneProperties(c, { width: 2560, height: 1440 })).toEqual({
      "--u": `${2560 / 1920}px`,
      "--font-scale": "1.22",
      "--accent-base": "#885311",
      "--card-opacity": "0.94",
      "--safe-x": "4.2%",
      "--safe-top": `${(1440 * 5.2) / 100}px`,
      "--safe-bottom": `${(1440 * 7.4) / 100}px`,
    });
  });

  it("places, scales and filters the background picture", () => {
    const c = config((c) => Object.assign(c.appearance.background, { positionX: 30, positionY: 70, zoom: 1.5, blurPx: 10, brightness: 0.8 }));
    expect(backgroundStyle(c, "data:image/webp;base64,AAAA")).toEqual({
      backgroundImage: 'url("data:image/webp;base64,AAAA")',
      backgroundPosition: "30% 70%",
      transform: "scale(1.55)",
      filter: "brightness(0.8) blur(10px)",
    });
    expect(backgroundStyle(c, undefined)).not.toHaveProperty("backgroundImage");
  });
});

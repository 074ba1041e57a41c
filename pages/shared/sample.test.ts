import { describe, expect, it } from "vitest";
import backgroundRecord from "./sample/background.json";
import { snapshotSchema } from "./schema";
import {
  buildSampleConfig,
  buildSampleSnapshot,
  fallbackSnapshot,
  initialScheduleState,
  sampleBackground,
  sampleEnglishCopy,
  sampleTemplate,
} from "./sample";

const titles = (locale?: string) => buildSampleSnapshot(locale).config.schedule.items.map((item) => item.title);

describe("built-in sample", () => {
  it.each([
    ["en", true],
    ["zh-CN", false],
    ["", false],
    ["EN", false],
    ["en-US", false],
    [undefined, false],
  ])("locale %j gives English texts: %s", (locale, english) => {
    const appearance = buildSampleSnapshot(locale).config.appearance;
    expect(appearance.title).toBe(english ? "A well-planned day" : "有序的一天");
    expect(appearance.sideQuote).toBe(english ? "Time to focus.\nRoom to breathe." : "专注有时，\n留白有度。");
    expect(titles(locale)[0]).toBe(english ? "Morning plan\nChoose today's priorities" : "晨间计划\n梳理今天的三件要事");
    expect(appearance.subtitle).toBe("A little focus. A little breathing room.");
  });

  it("differs between languages only in the poster title, side quote and activity titles", () => {
    const chinese = buildSampleSnapshot("zh-CN");
    const english = buildSampleSnapshot("en");
    english.config.appearance.title = chinese.config.appearance.title;
    english.config.appearance.sideQuote = chinese.config.appearance.sideQuote;
    english.config.schedule.items.forEach((item, i) => (item.title = chinese.config.schedule.items[i].title));
    expect(english).toEqual(chinese);
    expect(titles("en")).toEqual(Object.values(sampleEnglishCopy.tasks));
  });

  it("shows its own picture in both languages", () => {
    for (const locale of ["zh-CN", "en"]) {
      const sample = fallbackSnapshot(locale);
      expect(sample.appVersion).toBe("0.2.11");
      expect(sample.config.appearance.background).toMatchObject({ kind: "image", assetId: "korvane-bg-paper-morning-v1" });
      expect(sample.assets).toEqual([sampleBackground]);
      expect(sample.assets[0].byteLength).toBe(backgroundRecord.byteLength);
      expect(sample.assets[0].dataUrl).toHaveLength(backgroundRecord.dataUrlLength);
      expect(sample.assets[0].dataUrl.startsWith("data:image/webp;base64,")).toBe(true);
    }
    // The template itself keeps the gradient; only the built samples carry the picture.
    expect(sampleTemplate.config.appearance.background.kind).toBe("gradient");
    expect(sampleTemplate.assets).toEqual([]);
  });

  it("passes the document schema unchanged in both languages", () => {
    for (const locale of ["zh-CN", "en"]) {
      const sample = buildSampleSnapshot(locale);
      expect(snapshotSchema.parse(sample)).toEqual(sample);
    }
  });

  it("sits at the document's limits: a 40-character subtitle and 38-character titles", () => {
    const sample = buildSampleSnapshot("en");
    expect([...sample.config.appearance.subtitle]).toHaveLength(40);
    expect(Math.max(...titles("en").map((t) => [...t].length))).toBe(38);
  });

  it("builds a new document each time, sharing nothing with the constants", () => {
    const first = buildSampleSnapshot("en");
    first.config.schedule.items[0].title = "changed";
    first.assets[0].id = "changed";
    first.config.appearance.background.positionX = 3;
    expect(buildSampleSnapshot("en")).not.toEqual(first);
    expect(buildSampleConfig("en").schedule.items[0].title).toBe("Morning plan\nChoose today's priorities");
    expect(sampleBackground.id).toBe("korvane-bg-paper-morning-v1");
    expect(Object.isFrozen(sampleTemplate.config.schedule.items[0])).toBe(true);
  });

  it("starts the scene before the first activity", () => {
    expect(initialScheduleState).toEqual({ phase: "before", activeId: null, nextId: "task-01", nextDayOffset: 0, remainingSeconds: null, progress: null });
    expect(sampleTemplate.config.schedule.items[0]).toMatchObject({ id: "task-01", startMinute: 510 });
  });
});

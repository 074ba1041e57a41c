import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "../shared/locale";
import { initialScheduleState, sampleTemplate } from "../shared/sample";
import { scheduleEngine, type ScheduleState, type TimedItem } from "./schedule-engine";

afterEach(() => setLocale("zh-CN"));

const at = (hh: number, mm: number, ss = 0) => hh * 3600 + mm * 60 + ss;
const item = (id: string, from: string, to: string): TimedItem => {
  const minute = (text: string) => Number(text.slice(0, 2)) * 60 + Number(text.slice(3));
  return { id, startMinute: minute(from), endMinute: minute(to) };
};

const touching = [item("a", "09:00", "10:00"), item("b", "10:00", "11:00")];
const single = [item("only", "09:00", "10:00")];
const withGap = [item("morning", "09:00", "10:00"), item("afternoon", "14:00", "15:00")];
const toMidnight = [item("early", "00:00", "00:30"), item("late", "23:00", "24:00")];

type Expected = Omit<ScheduleState, "remainingSeconds" | "progress"> & Partial<Pick<ScheduleState, "remainingSeconds" | "progress">>;
const idle = (phase: ScheduleState["phase"], nextId: string | null, nextDayOffset: 0 | 1): Expected => ({
  phase,
  activeId: null,
  nextId,
  nextDayOffset,
  remainingSeconds: null,
  progress: null,
});
const running = (activeId: string, nextId: string, nextDayOffset: 0 | 1, remainingSeconds: number, progress: number): Expected => ({
  phase: "active",
  activeId,
  nextId,
  nextDayOffset,
  remainingSeconds,
  progress,
});

describe("scheduleEngine", () => {
  it.each<[string, TimedItem[], number, Expected]>([
    ["no activities", [], at(12, 0), idle("empty", null, 0)],
    ["no activities at midnight", [], 0, idle("empty", null, 0)],
    ["the later of two touching activities runs at their shared minute", touching, at(10, 0), running("b", "a", 1, 3600, 0)],
    ["the earlier one runs to its last second", touching, at(9, 59, 59), running("a", "b", 0, 1, 3599 / 3600)],
    ["the start second belongs to the activity", touching, at(9, 0), running("a", "b", 0, 3600, 0)],
    ["one second before the first start", touching, at(8, 59, 59), idle("before", "a", 0)],
    ["the end second of the last activity is past it", touching, at(11, 0), idle("after", "a", 1)],
    ["before a single activity", single, at(8, 20), idle("before", "only", 0)],
    ["a single running activity is its own next, tomorrow", single, at(9, 10), running("only", "only", 1, 3000, 600 / 3600)],
    ["after a single activity", single, at(10, 0), idle("after", "only", 1)],
    ["between two activities", withGap, at(12, 0), idle("gap", "afternoon", 0)],
    ["right after the first one ends", withGap, at(10, 0), idle("gap", "afternoon", 0)],
    ["an activity from midnight runs at second 0", toMidnight, 0, running("early", "late", 0, 1800, 0)],
    ["an activity to 24:00 runs through 23:59:59", toMidnight, 86_399, running("late", "early", 1, 1, 3599 / 3600)],
    ["a gap before the activity that ends the day", toMidnight, at(12, 0), idle("gap", "late", 0)],
    ["an activity that starts and ends at once never runs", [item("zero", "09:00", "09:00"), item("next", "10:00", "11:00")], at(9, 0), idle("gap", "next", 0)],
  ])("%s", (_name, items, t, expected) => {
    expect(scheduleEngine(items, t)).toEqual(expected);
  });

  it("answers the same for activities given out of order, and leaves the list as it was", () => {
    const reversed = [...withGap].reverse();
    const copy = structuredClone(reversed);
    for (const t of [at(8, 0), at(9, 30), at(12, 0), at(14, 30), at(16, 0)]) {
      expect(scheduleEngine(reversed, t)).toEqual(scheduleEngine(withGap, t));
    }
    expect(reversed).toEqual(copy);
  });

  it("keeps document order among equal starts: the first one listed wins", () => {
    const clash = [item("listed-first", "09:00", "10:00"), item("listed-second", "09:00", "09:30")];
    expect(scheduleEngine(clash, at(9, 15))).toMatchObject({ activeId: "listed-first", nextId: "listed-second", nextDayOffset: 0 });
  });

  it("gives progress over the whole activity", () => {
    const states = [at(9, 0), at(9, 15), at(9, 30), at(9, 59, 59)].map((t) => scheduleEngine(single, t).progress);
    expect(states).toEqual([0, 0.25, 0.5, 3599 / 3600]);
  });

  it("derives the placeholder state for the built-in sample before its day begins", () => {
    const items = sampleTemplate.config.schedule.items;
    for (const t of [0, at(6, 0), at(8, 29, 59)]) expect(scheduleEngine(items, t)).toEqual(initialScheduleState);
  });

  it.each([
    ["zh-CN", "当天秒数必须为 0–86399"],
    ["en", "Seconds of day must be between 0 and 86399"],
  ] as const)("refuses seconds outside the day with the %s message", (locale, message) => {
    setLocale(locale);
    for (const t of [86_400, -1, Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, "12" as unknown as number]) {
      expect(() => scheduleEngine(single, t)).toThrow(new Error(message));
    }
  });
});

// The state of the day at one second: which activity runs, which comes next
// and how far the running one has got. Pure: the poster and the scene report
// derive everything time-dependent from this one answer.
import type { ScheduleItem } from "../shared/schema";
import { texts } from "../shared/texts";

export type SchedulePhase = "empty" | "before" | "active" | "gap" | "after";

export type ScheduleState = {
  phase: SchedulePhase;
  activeId: string | null;
  nextId: string | null;
  nextDayOffset: 0 | 1;
  remainingSeconds: number | null;
  progress: number | null;
};

export type TimedItem = Pick<ScheduleItem, "id" | "startMinute" | "endMinute">;

export const secondsPerDay = 86_400;

// Activities cover [start × 60, end × 60): at the minute where one ends and
// the next begins, the next one is running, and an activity ending at 1440
// runs through 23:59:59.
export function scheduleEngine(items: readonly TimedItem[], secondsOfDay: number): ScheduleState {
  const t = secondsOfDay;
  if (typeof t !== "number" || !Number.isFinite(t) || t < 0 || t >= secondsPerDay) {
    throw new Error(texts.scheduleEngine.text1);
  }

  // Array.prototype.sort is stable: equal starts keep their document order.
  const sorted = [...items].sort((a, b) => a.startMinute - b.startMinute);
  const state: ScheduleState = {
    phase: "empty",
    activeId: null,
    nextId: null,
    nextDayOffset: 0,
    remainingSeconds: null,
    progress: null,
  };
  if (sorted.length === 0) return state;

  const first = sorted[0];
  const running = sorted.findIndex((item) => item.startMinute * 60 <= t && t < item.endMinute * 60);
  if (running >= 0) {
    const item = sorted[running];
    const last = running === sorted.length - 1;
    const start = item.startMinute * 60;
    const end = item.endMinute * 60;
    state.phase = "active";
    state.activeId = item.id;
    state.nextId = last ? first.id : sorted[running + 1].id;
    state.nextDayOffset = last ? 1 : 0;
    state.remainingSeconds = end - t;
    state.progress = Math.min(1, Math.max(0, (t - start) / (end - start)));
    return state;
  }

  const upcoming = sorted.find((item) => item.startMinute * 60 > t);
  state.phase = t < first.startMinute * 60 ? "before" : upcoming ? "gap" : "after";
  state.nextId = (upcoming ?? first).id;
  state.nextDayOffset = upcoming ? 0 : 1;
  return state;
}

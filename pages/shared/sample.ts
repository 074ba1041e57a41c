// The built-in sample: a working day of ten activities on a paper-morning
// background, in Chinese or, for the exact locale "en", English. The host
// builds the same document from the same files (src/defaults.cpp).
import backgroundAsset from "virtual:korvane-sample-background";
import englishCopyJson from "./sample/english-copy.json";
import templateJson from "./sample/template.json";
import type { ScheduleState } from "../wallpaper/schedule-engine";
import type { BackgroundAsset, Config, Snapshot } from "./schema";

export type { ScheduleState };

// The version this page stamps on the sample it builds itself.
export const samplePageAppVersion = "0.2.11";

export type SampleEnglishCopy = { title: string; sideQuote: string; tasks: Record<string, string> };

type DeepReadonly<T> = T extends object ? { readonly [K in keyof T]: DeepReadonly<T[K]> } : T;

function deepFreeze<T>(value: T): DeepReadonly<T> {
  if (typeof value === "object" && value !== null) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value as DeepReadonly<T>;
}

export const sampleTemplate = deepFreeze(structuredClone(templateJson) as unknown as Snapshot);
export const sampleBackground = deepFreeze(structuredClone(backgroundAsset) as BackgroundAsset);
export const sampleEnglishCopy = deepFreeze(structuredClone(englishCopyJson) as SampleEnglishCopy);

// Shown before the scene's first clock reading: the sample's day not yet begun.
export const initialScheduleState: DeepReadonly<ScheduleState> = deepFreeze({
  phase: "before",
  activeId: null,
  nextId: "task-01",
  nextDayOffset: 0,
  remainingSeconds: null,
  progress: null,
});

export function buildSampleConfig(locale = "zh-CN"): Config {
  const config = structuredClone(sampleTemplate.config) as Config;
  config.appearance.background.kind = "image";
  config.appearance.background.assetId = sampleBackground.id;
  if (locale === "en") {
    const copy = sampleEnglishCopy;
    config.appearance.title = copy.title;
    config.appearance.sideQuote = copy.sideQuote;
    config.schedule.items = config.schedule.items.map((item) =>
      Object.prototype.hasOwnProperty.call(copy.tasks, item.id) ? { ...item, title: copy.tasks[item.id] } : item,
    );
  }
  return config;
}

export function buildSampleSnapshot(locale = "zh-CN"): Snapshot {
  const snapshot = structuredClone(sampleTemplate) as Snapshot;
  snapshot.appVersion = samplePageAppVersion;
  snapshot.config = buildSampleConfig(locale);
  snapshot.assets = [structuredClone(sampleBackground) as BackgroundAsset];
  return snapshot;
}

// The wallpaper page's name for the same builder: the document it shows when
// the host injected none.
export const fallbackSnapshot = buildSampleSnapshot;

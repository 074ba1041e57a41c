// What the poster shows, worked out from the document, the display size and
// the state of the day. Pure: the scene component only renders these answers.
import type { Config, ScheduleItem } from "../shared/schema";
import { texts } from "../shared/texts";
import { translate } from "../shared/translate";
import type { ScheduleState } from "./schedule-engine";

// The design grid the poster is laid out on.
export const designWidth = 1920;
export const designHeight = 1080;
// The poster never grows past this many times the grid.
export const largestUnit = 1.4;
// Below this size the poster switches to the scrolling single column.
export const narrowWidth = 1280;
export const narrowHeight = 720;
// More activities than this need the tighter cards.
export const denseAbove = 10;
export const largeTypeScale = 1.22;

export type Size = { width: number; height: number };

export function posterUnit({ width, height }: Size): number {
  return Math.min(width / designWidth, height / designHeight, largestUnit);
}

export function isNarrow({ width, height }: Size): boolean {
  return width < narrowWidth || height < narrowHeight;
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

// Minute 1440, the end of the day, reads "24:00".
export function minuteText(minute: number): string {
  return `${twoDigits(Math.floor(minute / 60))}:${twoDigits(minute % 60)}`;
}

export function spanText(startMinute: number, endMinute: number): string {
  return `${minuteText(startMinute)} — ${minuteText(endMinute)}`;
}

export function clockText(seconds: number | null): string {
  return seconds === null ? "--:--" : minuteText(Math.floor(seconds / 60));
}

// Whole minutes rounded up, so the last seconds of an activity still read
// "1 min" until the final minute turns into its own phrase.
export function timeLeftText(remainingSeconds: number): string {
  if (remainingSeconds < 60) return texts.WallpaperScene.text1;
  return translate(`${Math.ceil(remainingSeconds / 60)} 分钟`);
}

// The first line of an activity's title names it; further lines are its note.
export function titleLines(title: string): { head: string; note: string[] } {
  const [head, ...note] = title.split(/\r\n|\n|\r/);
  return { head, note };
}

// Array.prototype.sort is stable: equal starts keep their document order.
export function sortedActivities(items: readonly ScheduleItem[]): ScheduleItem[] {
  return [...items].sort((a, b) => a.startMinute - b.startMinute);
}

export type Columns = { first: ScheduleItem[]; second: ScheduleItem[]; rows: number };

// The first column takes the larger half, and both columns get the same
// number of rows so their cards line up.
export function splitColumns(sorted: readonly ScheduleItem[]): Columns {
  const k = Math.ceil(sorted.length / 2);
  return { first: sorted.slice(0, k), second: sorted.slice(k), rows: Math.max(k, 1) };
}

export function statusText(state: ScheduleState, active: ScheduleItem | undefined): string {
  const scene = texts.WallpaperScene;
  switch (state.phase) {
    case "empty":
      return scene.text2;
    case "before":
      return scene.text3;
    case "active":
      return active ? titleLines(active.title).head : "";
    case "gap":
      return scene.text4;
    case "after":
      return scene.text5;
  }
}

export function nextText(state: ScheduleState, next: ScheduleItem | undefined): { label: string; value: string } {
  const scene = texts.WallpaperScene;
  return {
    label: state.nextDayOffset === 1 ? scene.text17 : scene.text18,
    value: next ? `${minuteText(next.startMinute)}  ${titleLines(next.title).head}` : scene.text19,
  };
}

export type Tone = { tone: "light" | "dark"; mixed: boolean };

export function sceneClasses(config: Config, size: Size, hasPicture: boolean, tone: Tone): string {
  const { anchor, fontScale } = config.appearance;
  const classes = ["wallpaper-scene", `anchor-${anchor}`];
  if (config.schedule.items.length > denseAbove) classes.push("scene-dense");
  if (fontScale === "large") classes.push("type-large");
  if (isNarrow(size)) classes.push("scene-narrow");
  if (hasPicture) {
    classes.push("has-background-image", `image-tone-${tone.tone}`);
    if (tone.mixed) classes.push("image-contrast-mixed");
  }
  return classes.join(" ");
}

export const accentColours: Readonly<Record<Config["appearance"]["accent"], string>> = {
  blue: "#3F647F",
  forest: "#52684A",
  violet: "#65439B",
  amber: "#885311",
};

// The custom properties the style sheet sizes and colours the poster by.
export function sceneProperties(config: Config, size: Size): Record<string, string> {
  const { fontScale, accent, cardOpacity, safeArea } = config.appearance;
  return {
    "--u": `${posterUnit(size)}px`,
    "--font-scale": String(fontScale === "large" ? largeTypeScale : 1),
    "--accent-base": accentColours[accent],
    "--card-opacity": String(cardOpacity),
    "--safe-x": `${safeArea.horizontalPercent}%`,
    "--safe-top": `${(size.height * safeArea.topPercent) / 100}px`,
    "--safe-bottom": `${(size.height * safeArea.bottomPercent) / 100}px`,
  };
}

// Blur spreads the picture's edge inwards; a slight extra scale keeps the
// soft rim outside the scene.
export function backgroundStyle(config: Config, source: string | undefined): Record<string, string> {
  const { positionX, positionY, zoom, brightness, blurPx } = config.appearance.background;
  const style: Record<string, string> = {
    backgroundPosition: `${positionX}% ${positionY}%`,
    transform: `scale(${zoom + blurPx / 200})`,
    filter: `brightness(${brightness}) blur(${blurPx}px)`,
  };
  if (source) style.backgroundImage = `url("${source}")`;
  return style;
}

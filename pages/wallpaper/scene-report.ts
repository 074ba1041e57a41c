// What a wallpaper page tells the host about its current render. The host
// reveals the window behind the desktop icons only on a good report of the
// current generation, and rebuilds it when good reports stop coming.
import { secondsOfDayAt } from "./clock";
import { detectOverflow } from "./overflow";
import type { SchedulePhase } from "./schedule-engine";

export type ReportPhase = SchedulePhase | "loading" | "error";

// Keys in the order the page writes them.
export type SceneReport = {
  generation: number;
  width: number;
  height: number;
  dpr: number;
  activeId: string | null;
  phase: ReportPhase;
  clockText: string;
  secondsOfDay: number;
  overflow: boolean;
  renderedAt: string;
  error: string | null;
};

// Describes the first poster scene in the document as it stands now; a page
// with no scene reports size 0 × 0, phase "loading" and overflow.
export function buildSceneReport(error: string | null | undefined, generation: number): SceneReport {
  const now = new Date();
  const scene = document.querySelector(".wallpaper-scene");
  const box = scene?.getBoundingClientRect();
  return {
    generation,
    // Math.round takes halves upward, as the host expects.
    width: box ? Math.round(box.width) : 0,
    height: box ? Math.round(box.height) : 0,
    dpr: window.devicePixelRatio,
    activeId: scene?.querySelector(".is-active")?.getAttribute("data-task-id") ?? null,
    phase: (scene?.getAttribute("data-phase") ?? "loading") as ReportPhase,
    clockText: scene?.querySelector(".status-clock")?.textContent?.trim() ?? "",
    secondsOfDay: secondsOfDayAt(now),
    overflow: scene ? detectOverflow(scene) : true,
    renderedAt: now.toISOString(),
    error: error ?? null,
  };
}

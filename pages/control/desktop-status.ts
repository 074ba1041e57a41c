// What the control page reads of the host's status record, and the display
// rows derived from it. Pure: no DOM, no bridge.

export interface SceneReportSummary {
  generation?: number;
  [member: string]: unknown;
}

export interface DisplayStatus {
  id: string;
  name: string;
  width: number;
  height: number;
  scaleFactor: number;
  primary: boolean;
  label: string | null;
  ready: boolean;
  error: string | null;
  report: SceneReportSummary | null;
  [member: string]: unknown;
}

export interface StartupStatus {
  enabled: boolean;
  error?: string | null;
  [member: string]: unknown;
}

export interface DesktopStatus {
  displays: DisplayStatus[];
  disabled: string[];
  paused: boolean;
  errors: string[];
  generation: number;
  startup?: StartupStatus | null;
  [member: string]: unknown;
}

// Badge texts in their order of precedence.
export const badgeTexts = {
  paused: "已暂停",
  failed: "未通过",
  ready: "已渲染",
  loading: "加载中",
  disabled: "未启用",
} as const;

export function displayBadge(display: DisplayStatus, paused: boolean): string {
  if (paused) return badgeTexts.paused;
  if (display.error) return badgeTexts.failed;
  if (display.ready) return badgeTexts.ready;
  if (display.label) return badgeTexts.loading;
  return badgeTexts.disabled;
}

export const waitingForClient = "等待客户端";

// "{ready} / {total} 已渲染", or the waiting text before the first status.
export function displaysCount(status: DesktopStatus | null): string {
  if (!status) return waitingForClient;
  const ready = status.displays.filter((display) => display.ready === true).length;
  return `${ready} / ${status.displays.length} 已渲染`;
}

// The full list to send when one display's check box changes; order and other
// entries are kept, and an id is never listed twice.
export function toggledDisabled(disabled: readonly string[], id: string, enabled: boolean): string[] {
  const others = disabled.filter((entry) => entry !== id);
  return enabled ? others : [...others, id];
}

// The error line: the action error, else the poll error, else the status's
// own errors joined (the translation splits them again).
export function errorLine(actionError: string, pollError: string, status: DesktopStatus | null): string {
  if (actionError) return actionError;
  if (pollError) return pollError;
  return status && status.errors.length > 0 ? status.errors.join("；") : "";
}

export function scaleText(scaleFactor: number): string {
  return `${Number.isFinite(scaleFactor) ? scaleFactor.toFixed(1) : "?"}×`;
}

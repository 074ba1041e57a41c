// What a delivery came to, read from the host's status record: which enabled
// screens show the applied generation, and the receipt's status and message
// that follow from it. Pure: no bridge, no clock.
import type { DesktopStatus, DisplayStatus } from "./desktop-status";
import { nonEmpty, type DeliveryOutcome, type ReceiptScreen } from "./records";

export const outcomeMessages = {
  paused: "桌面已暂停，请恢复后重试。",
  noScreens: "没有启用的显示器，请在客户端选择屏幕。",
  incompleteRender: "屏幕未能完整渲染，已恢复上次配置。",
  awaitingRender: "等待本次渲染",
} as const;

export function enabledDisplays(status: DesktopStatus): DisplayStatus[] {
  const disabled = new Set(Array.isArray(status.disabled) ? status.disabled : []);
  return (Array.isArray(status.displays) ? status.displays : []).filter((display) => !disabled.has(display.id));
}

export function summarizeDelivery(status: DesktopStatus, generation: number): DeliveryOutcome {
  const screens: ReceiptScreen[] = enabledDisplays(status).map((display) => {
    const current = display.report?.generation === generation;
    const ready = status.paused !== true && display.ready === true && current;
    const error = nonEmpty(display.error) ? display.error : current ? null : outcomeMessages.awaitingRender;
    return { name: display.name, ready, error };
  });
  const good = screens.filter((screen) => screen.ready && !screen.error).length;
  const errors = Array.isArray(status.errors) ? status.errors : [];
  if (good > 0 && good === screens.length && errors.length === 0) {
    return { status: "applied", screens, message: `已应用到 ${good} 块屏幕。` };
  }
  if (good > 0) {
    return { status: "partial", screens, message: `已应用到 ${good} / ${screens.length} 块屏幕，请在客户端检查失败屏幕。` };
  }
  let message: string;
  if (screens.length === 0) message = outcomeMessages.noScreens;
  else if (status.paused === true) message = outcomeMessages.paused;
  else message = errors.length > 0 ? errors.join("\uff1b") : outcomeMessages.incompleteRender;
  return { status: "failed", screens, message };
}

// Every enabled display has either shown this generation or given up with an
// error of its own, so waiting longer changes nothing.
export function deliverySettled(status: DesktopStatus, generation: number): boolean {
  return enabledDisplays(status).every(
    (display) =>
      (status.paused !== true && display.ready === true && display.report?.generation === generation) ||
      nonEmpty(display.error),
  );
}

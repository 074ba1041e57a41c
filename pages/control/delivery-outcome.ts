// What a delivery came to, read from the host's status record: which enabled
// screens show the applied generation, and the receipt's status and message
// that follow from it; and the receipt bounded to what a receipt may hold.
// Pure: no bridge, no clock.
import { utf8Length } from "../shared/backup";
import { translate } from "../shared/translate";
import type { DesktopStatus, DisplayStatus } from "./desktop-status";
import { maxReceiptLength, mediaTypes, serializeJson } from "./envelope";
import { signingAlgorithm } from "./keys";
import { nonEmpty, receiptLimits, type DeliveryOutcome, type DeliveryReceipt, type ReceiptScreen } from "./records";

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

// A text cut to at most `maximum` UTF-16 units, ending in an ellipsis when it
// was cut; a surrogate pair is never split.
export function cutText(text: string, maximum: number): string {
  if (text.length <= maximum) return text;
  let end = Math.max(0, maximum - 1);
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}\u2026`;
}

// Receipt texts are Chinese whatever the interface language: a text that
// came in its English form (a check run under the English interface, a
// wallpaper page's report) is turned back into its Chinese one.
const receiptText = (text: string) => translate(text, "zh-CN");

const base64urlLength = (bytes: number) => Math.ceil((bytes * 4) / 3);
const receiptHeaderBytes = utf8Length(serializeJson({ alg: signingAlgorithm, typ: mediaTypes.receipt }));
// An ES256 signature is the 64 bytes of r and s.
const signatureLength = base64urlLength(64);

// The length of the compact JWS that signs this payload.
export function receiptLength(receipt: DeliveryReceipt): number {
  return base64urlLength(receiptHeaderBytes) + 1 + base64urlLength(utf8Length(serializeJson(receipt))) + 1 + signatureLength;
}

// The receipt as it may be signed: Chinese texts, at most 32 screens, each
// text within its limit, and the whole signed text within the length a stored
// receipt is checked against, so a stored receipt can always be posted again.
// While it is too long, the longest text is halved.
export function boundedReceipt(receipt: DeliveryReceipt): DeliveryReceipt {
  const screens = receipt.screens.slice(0, receiptLimits.screens).map((screen) => ({
    name: cutText(screen.name, receiptLimits.name),
    ready: screen.ready,
    error: screen.error === null ? null : cutText(receiptText(screen.error), receiptLimits.error),
  }));
  const bounded: DeliveryReceipt = { ...receipt, screens, message: cutText(receiptText(receipt.message), receiptLimits.message) };

  type Slot = { read(): string; write(text: string): void };
  const slots: Slot[] = [
    { read: () => bounded.message, write: (text) => (bounded.message = text) },
    ...screens.flatMap((screen): Slot[] => [
      { read: () => screen.name, write: (text) => (screen.name = text) },
      ...(screen.error === null
        ? []
        : [{ read: () => screen.error as string, write: (text: string) => (screen.error = text) }]),
    ]),
  ];
  const weight = (slot: Slot) => utf8Length(serializeJson(slot.read()));
  let shrinkable = slots;
  while (shrinkable.length > 0 && receiptLength(bounded) > maxReceiptLength) {
    const longest = shrinkable.reduce((a, b) => (weight(b) > weight(a) ? b : a));
    const text = longest.read();
    const shorter = cutText(text, Math.max(1, Math.floor(text.length / 2)));
    if (shorter.length < text.length) longest.write(shorter);
    else shrinkable = shrinkable.filter((slot) => slot !== longest);
  }
  return bounded;
}

// The schedule document: records, their page-side validator and its issue
// messages. Lengths count Unicode code points and date-times have one strict
// form, so those checks are written here; every other message is zod's own.
import { desktopZh } from "./catalogue/desktop-tables";
import * as z from "./zod";

export const iconNames = ["video", "globe", "laptop", "meal", "book", "activity", "notebook", "dot"] as const;
export type IconName = (typeof iconNames)[number];

// Messages of the document's own rules. They are Chinese in every locale; the
// English interface reaches them through translation.
export const configMessages = {
  tooManyItems: desktopZh.configSchema.text1,
  backgroundReference: desktopZh.configSchema.text2,
  duplicateId: desktopZh.configSchema.text3,
  crossesMidnight: desktopZh.configSchema.text4,
  endNotAfterStart: desktopZh.configSchema.text5,
} as const;

export function textRuleMessage(min: number, max: number): string {
  return `请输入 ${min}–${max} 个 Unicode 字符`;
}

export function overlapMessage(p: number, q: number): string {
  return `第 ${p} 项与第 ${q} 项时间重叠，请调整后保存。`;
}

// A surrogate pair is one character; a lone surrogate is one too.
export function codePointLength(text: string): number {
  let count = text.length;
  for (let i = 0; i + 1 < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        count--;
        i++;
      }
    }
  }
  return count;
}

function boundedString(min: number, max: number) {
  return z.string().check((ctx) => {
    // Code points never outnumber UTF-16 units, so short strings need no count.
    if (min === 0 && ctx.value.length <= max) return;
    const length = codePointLength(ctx.value);
    if (length < min) {
      ctx.issues.push({ code: "too_small", origin: "string", minimum: min, inclusive: true, input: ctx.value, continue: true });
    } else if (length > max) {
      ctx.issues.push({ code: "too_big", origin: "string", maximum: max, inclusive: true, input: ctx.value, continue: true });
    }
  });
}

// The text rule's white space, listed out: a title of only these is empty.
function isWhiteSpace(codePoint: number): boolean {
  return (
    (codePoint >= 0x09 && codePoint <= 0x0d) ||
    codePoint === 0x20 ||
    codePoint === 0xa0 ||
    codePoint === 0x1680 ||
    (codePoint >= 0x2000 && codePoint <= 0x200a) ||
    codePoint === 0x2028 ||
    codePoint === 0x2029 ||
    codePoint === 0x202f ||
    codePoint === 0x205f ||
    codePoint === 0x3000 ||
    codePoint === 0xfeff
  );
}

export function passesTextRule(text: string, min: number, max: number): boolean {
  const length = codePointLength(text);
  if (length < min || length > max) return false;
  if (min === 0) return true;
  for (const char of text) {
    if (!isWhiteSpace(char.codePointAt(0)!)) return true;
  }
  return false;
}

function text(min: number, max: number) {
  return z.string().check((ctx) => {
    if (!passesTextRule(ctx.value, min, max)) {
      ctx.issues.push({ code: "custom", message: textRuleMessage(min, max), input: ctx.value, continue: true });
    }
  });
}

const dateTimeForm = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?Z$/;

export function isDateTime(value: string): boolean {
  const match = dateTimeForm.exec(value);
  if (!match) return false;
  const [year, month, day, hour, minute, second] = match.slice(1).map(Number);
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const monthLength = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day >= 1 && day <= monthLength;
}

function dateTime() {
  return z.string().check((ctx) => {
    if (!isDateTime(ctx.value)) {
      ctx.issues.push({ code: "invalid_format", format: "datetime", input: ctx.value, continue: true });
    }
  });
}

// An array's length issue follows its elements' issues, whatever they are.
function boundedArray<T extends z.ZodMiniType>(element: T, max: number, message?: string) {
  return z.array(element).check(z.superRefine(
    (list, ctx) => {
      if (list.length > max) {
        ctx.addIssue({ code: "too_big", origin: "array", maximum: max, inclusive: true, input: list, continue: true, ...(message ? { message } : {}) });
      }
    },
    { when: (payload) => Array.isArray(payload.value) },
  ));
}

// zod names Infinity and NaN as the received type; the document's messages
// call every JavaScript number a number.
const nonFiniteAsNumber = {
  error: (issue: { code?: string; expected?: string; input?: unknown }) =>
    issue.code === "invalid_type" && typeof issue.input === "number" ? `Invalid input: expected ${issue.expected}, received number` : undefined,
};
const number = () => z.number(nonFiniteAsNumber);
const integer = () => z.int(nonFiniteAsNumber);

const icon = z.pipe(
  boundedString(0, 80),
  z.transform((name: string): IconName => ((iconNames as readonly string[]).includes(name) ? (name as IconName) : "dot")),
);

export const scheduleItemSchema = z.strictObject({
  id: boundedString(1, 128),
  startMinute: integer().check(z.minimum(0), z.maximum(1439)),
  endMinute: integer().check(z.minimum(1), z.maximum(1440)),
  title: text(1, 40),
  icon,
});

export const scheduleSchema = z.strictObject({
  repeat: z.literal("daily"),
  timeZoneMode: z.literal("system"),
  items: boundedArray(scheduleItemSchema, 12, configMessages.tooManyItems),
});

export const backgroundStyleSchema = z.strictObject({
  kind: z.enum(["gradient", "image"]),
  assetId: z.nullable(boundedString(1, 128)),
  positionX: number().check(z.minimum(0), z.maximum(100)),
  positionY: number().check(z.minimum(0), z.maximum(100)),
  zoom: number().check(z.minimum(1), z.maximum(2)),
  brightness: number().check(z.minimum(0.6), z.maximum(1.2)),
  blurPx: number().check(z.minimum(0), z.maximum(12)),
  overlayOpacity: number().check(z.minimum(0), z.maximum(0.5)),
});

export const safeAreaSchema = z.strictObject({
  horizontalPercent: number().check(z.minimum(2), z.maximum(12)),
  topPercent: number().check(z.minimum(2), z.maximum(10)),
  bottomPercent: number().check(z.minimum(4), z.maximum(16)),
});

export const appearanceSchema = z.strictObject({
  title: text(0, 24),
  subtitle: text(0, 40),
  sideQuote: text(0, 40),
  background: backgroundStyleSchema,
  layout: z.literal("poster-two-column"),
  anchor: z.enum(["left", "center", "right"]),
  fontScale: z.enum(["standard", "large"]),
  accent: z.enum(["blue", "forest", "violet", "amber"]),
  cardOpacity: number().check(z.minimum(0.78), z.maximum(0.98)),
  safeArea: safeAreaSchema,
});

export const displaySwitchesSchema = z.strictObject({
  showClock: z.boolean(),
  showCurrentTask: z.boolean(),
  showRemaining: z.boolean(),
  showNextTask: z.boolean(),
  showProgress: z.boolean(),
});

type ConfigShape = z.output<typeof configShape>;

const configShape = z.strictObject({
  schemaVersion: z.literal(1),
  id: boundedString(1, 128),
  revision: integer().check(z.minimum(0)),
  updatedAt: dateTime(),
  schedule: scheduleSchema,
  appearance: appearanceSchema,
  display: displaySwitchesSchema,
});

// The document rules need every field present and of its kind; limits, text
// rules and stray keys do not stop them.
function structurallySound(payload: { issues: readonly { code: string }[] }): boolean {
  return !payload.issues.some((issue) => issue.code === "invalid_type" || issue.code === "invalid_value");
}

function documentRules(config: ConfigShape, ctx: z.core.$RefinementCtx<ConfigShape>): void {
  const { kind, assetId } = config.appearance.background;
  if ((kind === "gradient" && assetId !== null) || (kind === "image" && (assetId === null || assetId === ""))) {
    ctx.addIssue({ code: "custom", message: configMessages.backgroundReference, path: ["appearance", "background", "assetId"] });
  }

  // Array.prototype.sort is stable, so equal starts keep document order.
  const ordered = config.schedule.items.map((item, position) => ({ item, position })).sort((a, b) => a.item.startMinute - b.item.startMinute);

  const seen = new Set<string>();
  for (const { item, position } of ordered) {
    if (seen.has(item.id)) ctx.addIssue({ code: "custom", message: configMessages.duplicateId, path: ["schedule", "items", position, "id"] });
    seen.add(item.id);
    if (item.startMinute >= item.endMinute) {
      const message = item.startMinute > item.endMinute ? configMessages.crossesMidnight : configMessages.endNotAfterStart;
      ctx.addIssue({ code: "custom", message, path: ["schedule", "items", position, "endMinute"] });
    }
  }

  for (let i = 1; i < ordered.length; i++) {
    const previous = ordered[i - 1];
    const current = ordered[i];
    if (previous.item.endMinute > current.item.startMinute) {
      const message = overlapMessage(previous.position + 1, current.position + 1);
      ctx.addIssue({ code: "custom", message, path: ["schedule", "items", previous.position, "startMinute"] });
      ctx.addIssue({ code: "custom", message, path: ["schedule", "items", current.position, "startMinute"] });
    }
  }
}

export const configSchema = configShape.check(z.superRefine(documentRules, { when: structurallySound }));

export const backgroundAssetSchema = z.strictObject({
  id: boundedString(1, 128),
  mime: z.enum(["image/webp", "image/jpeg", "image/png"]),
  width: integer().check(z.gt(0), z.maximum(3840)),
  height: integer().check(z.gt(0), z.maximum(3840)),
  byteLength: integer().check(z.gt(0), z.maximum(8_388_608)),
  dataUrl: boundedString(0, 12_582_912),
});

export const snapshotSchema = z.strictObject({
  format: z.literal("vantrel.backup"),
  schemaVersion: z.literal(1),
  appVersion: boundedString(1, 40),
  exportedAt: dateTime(),
  config: configSchema,
  assets: boundedArray(backgroundAssetSchema, 1),
});

export type Snapshot = z.output<typeof snapshotSchema>;
export type Config = z.output<typeof configSchema>;
export type ScheduleItem = z.output<typeof scheduleItemSchema>;
export type BackgroundStyle = z.output<typeof backgroundStyleSchema>;
export type BackgroundAsset = z.output<typeof backgroundAssetSchema>;

// One finding of the validator; callers show the first one's message.
export type ValidationIssue = { code: string; path: PropertyKey[]; message: string };

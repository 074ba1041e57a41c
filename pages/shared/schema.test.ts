import { describe, expect, it } from "vitest";
import template from "./sample/template.json";
import { configSchema, iconNames, snapshotSchema } from "./schema";

type Doc = Record<string, any>;
const base = (): Doc => structuredClone(template);
const config = (d: Doc) => d.config;
const items = (d: Doc) => d.config.schedule.items;
const appearance = (d: Doc) => d.config.appearance;
const background = (d: Doc) => d.config.appearance.background;
const item = (id: string, startMinute: number, endMinute: number) => ({ id, startMinute, endMinute, title: "x", icon: "dot" });
const asset = () => ({ id: "bg", mime: "image/png", width: 10, height: 10, byteLength: 1, dataUrl: "data:image/png;base64,AA==" });

function issues(value: unknown) {
  const result = snapshotSchema.safeParse(value);
  return result.success ? [] : result.error.issues.map((i) => [i.path.join("."), i.message]);
}
function firstMessage(value: unknown): string | undefined {
  return issues(value)[0]?.[1];
}
function withChange(change: (d: Doc) => void): Doc {
  const d = base();
  change(d);
  return d;
}

describe("limits pass at the boundary and fail one past it", () => {
  const astral = "😀";
  it.each<[string, (d: Doc) => void, string | undefined]>([
    ["endMinute 1440", (d) => Object.assign(items(d)[9], { endMinute: 1440 }), undefined],
    ["startMinute 1440", (d) => Object.assign(items(d)[9], { startMinute: 1440, endMinute: 1440 }), "Too big: expected number to be <=1439"],
    ["startMinute 0", (d) => (items(d)[0].startMinute = 0), undefined],
    ["startMinute -1", (d) => (items(d)[0].startMinute = -1), "Too small: expected number to be >=0"],
    ["endMinute 1441", (d) => (items(d)[9].endMinute = 1441), "Too big: expected number to be <=1440"],
    ["startMinute 600.5", (d) => (items(d)[0].startMinute = 600.5), "Invalid input: expected int, received number"],
    ["startMinute as a string", (d) => (items(d)[0].startMinute = "510"), "Invalid input: expected number, received string"],
    ["revision beyond the safe range", (d) => (config(d).revision = 2 ** 53), "Too big: expected int to be <=9007199254740991"],
    ["revision below the safe range", (d) => (config(d).revision = -(2 ** 53)), "Too small: expected int to be >=-9007199254740991"],
    ["revision -1", (d) => (config(d).revision = -1), "Too small: expected number to be >=0"],
    ["cardOpacity 0.98", (d) => (appearance(d).cardOpacity = 0.98), undefined],
    ["cardOpacity 0.99", (d) => (appearance(d).cardOpacity = 0.99), "Too big: expected number to be <=0.98"],
    ["cardOpacity 0.77", (d) => (appearance(d).cardOpacity = 0.77), "Too small: expected number to be >=0.78"],
    ["brightness 0.6", (d) => (background(d).brightness = 0.6), undefined],
    ["brightness 0.59", (d) => (background(d).brightness = 0.59), "Too small: expected number to be >=0.6"],
    ["bottomPercent 16.5", (d) => (appearance(d).safeArea.bottomPercent = 16.5), "Too big: expected number to be <=16"],
    ["cardOpacity Infinity", (d) => (appearance(d).cardOpacity = Infinity), "Invalid input: expected number, received number"],
    ["width 3840", (d) => (d.assets = [{ ...asset(), width: 3840 }]), undefined],
    ["width 3841", (d) => (d.assets = [{ ...asset(), width: 3841 }]), "Too big: expected number to be <=3840"],
    ["width 0", (d) => (d.assets = [{ ...asset(), width: 0 }]), "Too small: expected number to be >0"],
    ["byteLength 8 MiB", (d) => (d.assets = [{ ...asset(), byteLength: 8388608 }]), undefined],
    ["byteLength 8 MiB + 1", (d) => (d.assets = [{ ...asset(), byteLength: 8388609 }]), "Too big: expected number to be <=8388608"],
    ["dataUrl of 12 MiB characters", (d) => (d.assets = [{ ...asset(), dataUrl: "a".repeat(12582912) }]), undefined],
    ["dataUrl one past 12 MiB", (d) => (d.assets = [{ ...asset(), dataUrl: "a".repeat(12582913) }]), "Too big: expected string to have <=12582912 characters"],
    ["two assets", (d) => (d.assets = [asset(), asset()]), "Too big: expected array to have <=1 items"],
    ["appVersion of 40", (d) => (d.appVersion = "v".repeat(40)), undefined],
    ["appVersion of 41", (d) => (d.appVersion = "v".repeat(41)), "Too big: expected string to have <=40 characters"],
    ["empty appVersion", (d) => (d.appVersion = ""), "Too small: expected string to have >=1 characters"],
    ["id of 128 astral characters", (d) => (config(d).id = astral.repeat(128)), undefined],
    ["id of 129 astral characters", (d) => (config(d).id = astral.repeat(129)), "Too big: expected string to have <=128 characters"],
    ["id of lone surrogates", (d) => (config(d).id = "\ud800".repeat(128)), undefined],
    ["icon of 80", (d) => (items(d)[0].icon = "i".repeat(80)), undefined],
    ["icon of 81", (d) => (items(d)[0].icon = "i".repeat(81)), "Too big: expected string to have <=80 characters"],
    ["twelve activities", (d) => (config(d).schedule.items = Array.from({ length: 12 }, (_, i) => item(`t${i}`, i * 60, i * 60 + 60))), undefined],
    ["thirteen activities", (d) => (config(d).schedule.items = Array.from({ length: 13 }, (_, i) => item(`t${i}`, i * 60, i * 60 + 60))), "最多 12 条日程"],
    ["no activities", (d) => (config(d).schedule.items = []), undefined],
    ["activity title of 40 astral characters", (d) => (items(d)[0].title = astral.repeat(40)), undefined],
    ["activity title of 41 astral characters", (d) => (items(d)[0].title = astral.repeat(41)), "请输入 1–40 个 Unicode 字符"],
    ["activity title of spaces", (d) => (items(d)[0].title = "   "), "请输入 1–40 个 Unicode 字符"],
    ["activity title of ideographic spaces and a line feed", (d) => (items(d)[0].title = "\u3000\n\u3000"), "请输入 1–40 个 Unicode 字符"],
    ["activity title that is only a line feed and a letter", (d) => (items(d)[0].title = "\na"), undefined],
    ["empty poster title", (d) => (appearance(d).title = ""), undefined],
    ["poster title of 24", (d) => (appearance(d).title = "题".repeat(24)), undefined],
    ["poster title of 25", (d) => (appearance(d).title = "题".repeat(25)), "请输入 0–24 个 Unicode 字符"],
    ["subtitle of 41", (d) => (appearance(d).subtitle = "s".repeat(41)), "请输入 0–40 个 Unicode 字符"],
    ["sideQuote of 41", (d) => (appearance(d).sideQuote = "s".repeat(41)), "请输入 0–40 个 Unicode 字符"],
  ])("%s", (_name, change, expected) => {
    expect(firstMessage(withChange(change))).toBe(expected);
  });
});

describe("date-times", () => {
  it.each([
    ["2026-10-17T00:00:00Z", true],
    ["2026-10-17T23:59:59.123456789Z", true],
    ["2024-02-29T12:00:00Z", true],
    ["2000-02-29T12:00:00Z", true],
    ["0000-02-29T12:00:00Z", true],
    ["1900-02-29T12:00:00Z", false],
    ["2026-02-29T12:00:00Z", false],
    ["2026-04-31T12:00:00Z", false],
    ["2026-13-01T12:00:00Z", false],
    ["2026-10-17T24:00:00Z", false],
    ["2026-10-17T12:60:00Z", false],
    ["2026-10-17T12:00:60Z", false],
    ["2026-10-17T12:00Z", false],
    ["2026-10-17T12:00:00+00:00", false],
    ["2026-10-17t12:00:00z", false],
    ["2026-10-17 12:00:00Z", false],
    ["2026-10-17T12:00:00.Z", false],
    [" 2026-10-17T12:00:00Z", false],
    ["2026-10-17T12:00:00Z\n", false],
    ["２０２６-10-17T12:00:00Z", false],
  ])("%s", (value, valid) => {
    expect(firstMessage(withChange((d) => (config(d).updatedAt = value)))).toBe(valid ? undefined : "Invalid ISO datetime");
  });
});

describe("standard messages", () => {
  it.each<[string, (d: Doc) => void, string, string]>([
    ["missing layout", (d) => delete appearance(d).layout, "config.appearance.layout", 'Invalid input: expected "poster-two-column"'],
    ["schemaVersion 2", (d) => (d.schemaVersion = 2), "schemaVersion", "Invalid input: expected 1"],
    ["anchor in capitals", (d) => (appearance(d).anchor = "Left"), "config.appearance.anchor", 'Invalid option: expected one of "left"|"center"|"right"'],
    ["unknown accent", (d) => (appearance(d).accent = "red"), "config.appearance.accent", 'Invalid option: expected one of "blue"|"forest"|"violet"|"amber"'],
    ["gif asset", (d) => (d.assets = [{ ...asset(), mime: "image/gif" }]), "assets.0.mime", 'Invalid option: expected one of "image/webp"|"image/jpeg"|"image/png"'],
    ["missing id", (d) => delete config(d).id, "config.id", "Invalid input: expected string, received undefined"],
    ["null display", (d) => (config(d).display = null), "config.display", "Invalid input: expected object, received null"],
    ["items as an object", (d) => (config(d).schedule.items = {}), "config.schedule.items", "Invalid input: expected array, received object"],
    ["schedule as an array", (d) => (config(d).schedule = []), "config.schedule", "Invalid input: expected object, received array"],
    ["switch as a number", (d) => (config(d).display.showClock = 1), "config.display.showClock", "Invalid input: expected boolean, received number"],
    ["assetId as a number", (d) => (background(d).assetId = 7), "config.appearance.background.assetId", "Invalid input: expected string, received number"],
    ["one undeclared key", (d) => (background(d).extra = 1), "config.appearance.background", 'Unrecognized key: "extra"'],
    ["__proto__ as a key", (d) => (d.config.display = JSON.parse('{"showClock":true,"showCurrentTask":true,"showRemaining":true,"showNextTask":true,"showProgress":true,"__proto__":{}}')), "config.display", 'Unrecognized key: "__proto__"'],
    ["keys in input order, index keys first", (d) => Object.assign(d, { zeta: 1, 10: 1, alpha: 1, 2: 1 }), "", 'Unrecognized keys: "2", "10", "zeta", "alpha"'],
  ])("%s", (_name, change, path, message) => {
    expect(issues(withChange(change))[0]).toEqual([path, message]);
  });

  it("rejects values that are no document", () => {
    expect(issues(null)).toEqual([["", "Invalid input: expected object, received null"]]);
    expect(issues([])).toEqual([["", "Invalid input: expected object, received array"]]);
  });
});

describe("issue order", () => {
  it("reports fields in declared order, array elements before the array's length, undeclared keys last", () => {
    const d = base();
    d.extra = true;
    d.appVersion = "";
    config(d).schedule.items = Array.from({ length: 13 }, (_, i) => item(`t${i}`, i * 60, i * 60 + 60));
    items(d)[3].startMinute = "x";
    d.assets = [{ ...asset(), width: 0 }, asset()];
    config(d).odd = 1;
    expect(issues(d)).toEqual([
      ["appVersion", "Too small: expected string to have >=1 characters"],
      ["config.schedule.items.3.startMinute", "Invalid input: expected number, received string"],
      ["config.schedule.items", "最多 12 条日程"],
      ["config", 'Unrecognized key: "odd"'],
      ["assets.0.width", "Too small: expected number to be >0"],
      ["assets", "Too big: expected array to have <=1 items"],
      ["", 'Unrecognized key: "extra"'],
    ]);
  });

  it("puts the document rules after the Config's undeclared keys and before assets", () => {
    const d = base();
    config(d).schedule.items = [item("a", 600, 600)];
    config(d).odd = 1;
    d.assets = [{ ...asset(), height: 0 }];
    appearance(d).title = "t".repeat(30);
    expect(issues(d)).toEqual([
      ["config.appearance.title", "请输入 0–24 个 Unicode 字符"],
      ["config", 'Unrecognized key: "odd"'],
      ["config.schedule.items.0.endMinute", "结束时间必须晚于开始时间"],
      ["assets.0.height", "Too small: expected number to be >0"],
    ]);
  });

  it("walks activities in start order: repeated ids, then bounds, then neighbouring overlaps", () => {
    const d = base();
    config(d).schedule.items = [item("same", 600, 660), item("same", 540, 600), item("b", 700, 690), item("c", 720, 720)];
    expect(issues(d)).toEqual([
      ["config.schedule.items.0.id", "日程 ID 重复"],
      ["config.schedule.items.2.endMinute", "第一版不支持单条跨午夜，请拆成 23:00–24:00 与 00:00–01:00"],
      ["config.schedule.items.3.endMinute", "结束时间必须晚于开始时间"],
    ]);
  });

  it("names overlapping neighbours by document position, earlier start first", () => {
    const d = base();
    config(d).schedule.items = [item("a", 600, 700), item("b", 500, 650)];
    expect(issues(d)).toEqual([
      ["config.schedule.items.1.startMinute", "第 2 项与第 1 项时间重叠，请调整后保存。"],
      ["config.schedule.items.0.startMinute", "第 2 项与第 1 项时间重叠，请调整后保存。"],
    ]);
  });

  it("compares only neighbours in start order", () => {
    const d = base();
    config(d).schedule.items = [item("a", 540, 720), item("b", 570, 600), item("c", 630, 660)];
    expect(issues(d)).toEqual([
      ["config.schedule.items.0.startMinute", "第 1 项与第 2 项时间重叠，请调整后保存。"],
      ["config.schedule.items.1.startMinute", "第 1 项与第 2 项时间重叠，请调整后保存。"],
    ]);
  });

  it("lets touching activities pass", () => {
    const d = base();
    config(d).schedule.items = [item("b", 600, 660), item("a", 540, 600)];
    expect(issues(d)).toEqual([]);
  });

  it("reports a bad appVersion before anything inside the Config", () => {
    const d = withChange((x) => ((x.appVersion = ""), (items(x)[0].startMinute = 5000)));
    expect(firstMessage(d)).toBe("Too small: expected string to have >=1 characters");
  });
});

describe("the document rules run only on a structurally sound Config", () => {
  const overlap = (d: Doc) => (config(d).schedule.items = [item("a", 600, 700), item("b", 650, 720)]);
  const overlapMessage = "第 1 项与第 2 项时间重叠，请调整后保存。";
  it.each<[string, (d: Doc) => void, boolean]>([
    ["nothing else wrong", () => {}, true],
    ["an out-of-range number", (d) => (appearance(d).cardOpacity = 2), true],
    ["a failed text rule", (d) => (appearance(d).title = "t".repeat(30)), true],
    ["a malformed date-time", (d) => (config(d).updatedAt = "today"), true],
    ["an undeclared key", (d) => (config(d).extra = 1), true],
    ["a revision beyond the safe range", (d) => (config(d).revision = 2 ** 60), true],
    ["an issue outside the Config", (d) => (d.assets = "none"), true],
    ["a missing field", (d) => delete config(d).display.showClock, false],
    ["a wrong JSON type", (d) => (appearance(d).subtitle = 5), false],
    ["a value off its fixed value", (d) => (config(d).schedule.repeat = "weekly"), false],
    ["a value off its choice list", (d) => (appearance(d).anchor = "top"), false],
    ["a fraction for an integer", (d) => (config(d).revision = 0.5), false],
  ])("%s", (_name, change, rulesRun) => {
    const d = base();
    overlap(d);
    change(d);
    const found = issues(d).some(([, message]) => message === overlapMessage);
    expect(found).toBe(rulesRun);
  });

  it.each<[string, (d: Doc) => void, string[]]>([
    ["gradient with an asset id", (d) => (background(d).assetId = "bg"), ["图片背景必须引用背景记录；渐变背景必须无图片引用"]],
    ["image without an asset id", (d) => (background(d).kind = "image"), ["图片背景必须引用背景记录；渐变背景必须无图片引用"]],
    ["image with an empty asset id", (d) => Object.assign(background(d), { kind: "image", assetId: "" }), ["Too small: expected string to have >=1 characters", "图片背景必须引用背景记录；渐变背景必须无图片引用"]],
    ["image with an asset id", (d) => Object.assign(background(d), { kind: "image", assetId: "bg" }), []],
  ])("background reference: %s", (_name, change, messages) => {
    expect(issues(withChange(change)).map(([, m]) => m)).toEqual(messages);
  });

  it("gives a type issue and no document rule for items that are no array", () => {
    expect(issues(withChange((d) => (config(d).schedule.items = "many")))).toEqual([["config.schedule.items", "Invalid input: expected array, received string"]]);
  });
});

describe("result", () => {
  it("is a new tree in declared key order, with unknown icons as dot and the input unchanged", () => {
    const d = base();
    items(d)[0].icon = "Video";
    items(d)[1].icon = "rocket";
    const reordered = Object.fromEntries(Object.entries(d).reverse());
    reordered.config = Object.fromEntries(Object.entries(d.config).reverse());
    const before = JSON.stringify(reordered);
    const result = snapshotSchema.safeParse(reordered);
    expect(result.success).toBe(true);
    const data = result.data!;
    expect(JSON.stringify(reordered)).toBe(before);
    expect(Object.keys(data)).toEqual(["format", "schemaVersion", "appVersion", "exportedAt", "config", "assets"]);
    expect(Object.keys(data.config)).toEqual(["schemaVersion", "id", "revision", "updatedAt", "schedule", "appearance", "display"]);
    expect(data.config.schedule.items.map((i) => i.icon)).toEqual(["dot", "dot", "activity", "notebook", "meal", "globe", "laptop", "meal", "book", "notebook"]);
    expect(data.config).not.toBe(reordered.config);
    expect(JSON.stringify({ ...data, config: { ...data.config, schedule: base().config.schedule } })).toBe(JSON.stringify(base()));
  });

  it("keeps every icon name of the list", () => {
    const d = base();
    config(d).schedule.items = iconNames.map((icon, i) => ({ ...item(`t${i}`, i * 10, i * 10 + 10), icon }));
    expect(snapshotSchema.parse(d).config.schedule.items.map((i) => i.icon)).toEqual([...iconNames]);
  });

  it("checks a Config alone with paths from the Config", () => {
    const result = configSchema.safeParse({ ...base().config, revision: -1 });
    expect(result.error?.issues.map((i) => i.path)).toEqual([["revision"]]);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "./locale";
import { enTexts, phraseMap, zhTexts } from "./catalogue";
import { texts } from "./texts";

const componentSizes: [string, number][] = [
  ["help", 34],
  ["layout", 2],
  ["Home", 27],
  ["AppearanceControls", 32],
  ["BackgroundControls", 21],
  ["Editor", 60],
  ["ScheduleEditor", 20],
  ["SchedulePasteDialog", 10],
  ["TimePreviewControls", 7],
  ["useProject", 16],
  ["WallpaperPage", 10],
  ["WallpaperScene", 21],
  ["configSchema", 6],
  ["scheduleEngine", 1],
  ["scheduleParser", 3],
  ["backup", 11],
  ["standaloneHtml", 3],
  ["normalizeImage", 13],
  ["projectRepository", 4],
  ["entry", 9],
];

const tables = [
  ["Chinese", zhTexts],
  ["English", enTexts],
] as const;

function entries(table: object): [string, string, string][] {
  return Object.entries(table).flatMap(([component, map]) =>
    Object.entries(map as Record<string, string>).map(([key, text]): [string, string, string] => [component, key, text]),
  );
}

afterEach(() => setLocale("zh-CN"));

describe("text tables", () => {
  it.each(tables)("the %s table has the components, keys and sizes in order", (_, table) => {
    expect(Object.keys(table)).toEqual(componentSizes.map(([name]) => name));
    for (const [component, size] of componentSizes) {
      const numbered = Array.from({ length: component === "useProject" ? size - 1 : size }, (_, i) => `text${i + 1}`);
      const expected = component === "useProject" ? ["leaveUnsaved", ...numbered] : numbered;
      expect(Object.keys(table[component as keyof typeof table]), component).toEqual(expected);
    }
    expect(entries(table)).toHaveLength(310);
  });

  it.each(tables)("the %s table holds no placeholder and no empty text", (_, table) => {
    const offenders = entries(table).filter(([, , text]) => text.trim() === "" || /[{}%$]|\$\{/.test(text));
    expect(offenders).toEqual([]);
  });

  it("the tables are frozen", () => {
    expect(Object.isFrozen(zhTexts) && Object.isFrozen(zhTexts.backup)).toBe(true);
    expect(Object.isFrozen(enTexts) && Object.isFrozen(enTexts.backup)).toBe(true);
    expect(Object.isFrozen(phraseMap) && Object.isFrozen(phraseMap[0])).toBe(true);
  });

  // Rows whose exact values other code and the lookup order rely on.
  it.each([
    ["help", "text1", "青岚晨笺", "Korvane"],
    ["Home", "text2", "青岚晨笺", "Korvane"],
    ["Editor", "text6", "青岚晨笺", "Korvane"],
    ["TimePreviewControls", "text1", "真实时间", "Live time"],
    ["Editor", "text18", "日程", "Schedule"],
    ["ScheduleEditor", "text13", "日程", "Activity "],
    ["configSchema", "text6", "日程", "Activity"],
    ["ScheduleEditor", "text17", "第", "Activity "],
    ["SchedulePasteDialog", "text5", "第", "Line "],
    ["WallpaperScene", "text6", "青 岚 晨 笺", "K O R V A N E"],
    ["WallpaperScene", "text20", "预览时间 ·", "Preview ·"],
    ["scheduleEngine", "text1", "当天秒数必须为 0–86399", "Seconds of day must be between 0 and 86399"],
    ["backup", "text5", "不是 Korvane 备份格式。", "This is not a Korvane backup."],
    ["normalizeImage", "text4", "图片超过 40 百万像素或单边 16000px 限制。", "The image exceeds 40 million pixels or a 16000px edge."],
    ["configSchema", "text4", "第一版不支持单条跨午夜，请拆成 23:00–24:00 与 00:00–01:00", "An activity cannot cross midnight. Split it into 23:00–24:00 and 00:00–01:00"],
  ])("%s.%s is %s / %s", (component, key, chinese, english) => {
    expect((zhTexts as Record<string, Record<string, string>>)[component][key]).toBe(chinese);
    expect((enTexts as Record<string, Record<string, string>>)[component][key]).toBe(english);
  });

  it("pieces that are joined to numbers carry their own blanks", () => {
    const pieces = new Set(entries(enTexts).map(([, , text]) => text));
    for (const piece of ["Exported: ", " activities, ", "Activity ", "Line ", "Up to ", " title", "Contains ", "Estimated size: about ", " MiB (actual file size may differ)", "Rename the exported HTML to "]) {
      expect(pieces.has(piece), JSON.stringify(piece)).toBe(true);
    }
  });
});

describe("phraseMap", () => {
  it("holds 341 pairs with neither side repeated", () => {
    expect(phraseMap).toHaveLength(341);
    expect(new Set(phraseMap.map(([chinese]) => chinese)).size).toBe(341);
    expect(new Set(phraseMap.map(([, english]) => english)).size).toBe(341);
  });

  it("shares exactly one text with the tables, with the same English form", () => {
    const tableTexts = new Map(entries(zhTexts).map(([component, key, text]) => [text, `${component}.${key}`]));
    const shared = phraseMap.filter(([chinese]) => tableTexts.has(chinese));
    expect(shared).toEqual([["真实时间", "Live time"]]);
  });

  it("keeps the blanks of forms that are joined to other text", () => {
    const forms = new Map(phraseMap);
    expect(forms.get(" · 主屏")).toBe(" · Primary");
    expect(forms.get("逻辑像素 ·")).toBe(" logical pixels · ");
    expect(forms.get("本次内容版本")).toBe("Content version ");
  });
});

describe("texts", () => {
  it("reads the table of the locale in force at each read", () => {
    const chineseBackup = texts.backup;
    expect(texts.WallpaperScene.text6).toBe("青 岚 晨 笺");
    setLocale("en");
    expect(texts.WallpaperScene.text6).toBe("K O R V A N E");
    expect(texts.backup.text5).toBe("This is not a Korvane backup.");
    // A map kept from an earlier read stays in its language.
    expect(chineseBackup.text5).toBe("不是 Korvane 备份格式。");
  });

  it("leaves the Chinese table Chinese under English", () => {
    setLocale("en");
    expect(zhTexts.configSchema.text1).toBe("最多 12 条日程");
  });

  it("yields nothing for a component that does not exist", () => {
    expect((texts as unknown as Record<string, unknown>).nothing).toBeUndefined();
  });
});

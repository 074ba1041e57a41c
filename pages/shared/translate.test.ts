import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "./locale";
import { chineseByEnglish, englishByChinese, genericSentence, translate } from "./translate";

afterEach(() => setLocale("zh-CN"));

describe("translate", () => {
  it.each([
    ["", "en", ""],
    ["3 分钟", "en", "3 min"],
    ["03 分钟", "en", "03 min"],
    ["已应用到 1 块屏幕。", "en", "Applied to 1 screen."],
    ["已应用到 2 块屏幕", "en", "Applied to 2 screens."],
    ["已应用到 01 块屏幕。", "en", "Applied to 01 screens."],
    ["无法读取语言设置。；连接入口无效。", "en", "Could not read language settings.; The connection entry point is invalid."],
    ["；", "en", "; "],
    ["第 2 行：日程", "en", "Line 2: Activity"],
    ["备份校验失败：日程 ID 重复。原配置未更改。", "en", "Backup validation failed. Check the file format. Existing settings are unchanged."],
    ["标题：请检查格式、字符长度或数值范围", "en", "标题: Check the format, text length or value range."],
    ["日程", "en", "Activity"],
    ["第", "en", "Line "],
    ["Schedule", "zh-CN", "Schedule"],
    ["Focus on now", "zh-CN", "此刻，专注这一件事"],
    ["此刻专注", "zh-CN", "此刻专注"],
    ["青岚晨笺", "en", "Korvane"],
    ["Korvane", "zh-CN", "青岚晨笺"],
    ["Could not read settings", "zh-CN", "无法读取配置"],
    ["编辑第 3 项", "zh-CN", "编辑第 3 项"],
    ["Edit activity 3", "zh-CN", "Edit activity 3"],
    ["Only the bundled control window may change the desktop", "en", "Only the bundled control window may change the desktop"],
    ["Only the bundled control window may change the desktop", "zh-CN", "Only the bundled control window may change the desktop"],
    ["桌面配置不能超过 15 MiB。", "en", genericSentence],
    ["，。", "en", "，。"],
    // Exact lookup comes before the rules: a table key is never split.
    ["无法记住语言选择；当前会话仍可使用。", "en", "Could not remember this language. It remains available for this session."],
    ["真实时间", "en", "Live time"],
    ["此刻，专注这一件事", "en", "Focus on now"],
    // A message with an added detail is no exact key.
    ["海报显示透明度初始化失败：Access is denied.", "en", genericSentence],
    ["constructor", "en", "constructor"],
    ["__proto__", "zh-CN", "__proto__"],
    ["toString", "zh-CN", "toString"],
  ])("%j under %s gives %j", (text, locale, result) => {
    expect(translate(text, locale)).toBe(result);
  });

  // One case per rule, in rule order, and the cases where the order decides.
  it.each([
    ["编辑第 3 项", "Edit activity 3"],
    ["第 4 项开始", "Activity 4 start"],
    ["第 4 项结束", "Activity 4 end"],
    ["第 4 项任务", "Activity 4 title"],
    ["第 4 项图标", "Activity 4 icon"],
    ["复制第 5 项", "Copy activity 5"],
    ["删除第 6 项", "Delete activity 6"],
    ["12 分钟", "12 min"],
    ["2 / 3 已渲染", "2 / 3 rendered"],
    ["已应用到 3 块屏幕。", "Applied to 3 screens."],
    ["已应用到 1 / 2 块屏幕，请在客户端检查失败屏幕。", "Applied to 1 / 2 screens. Check the remaining screens in the client."],
    ["将当前全部日程替换为解析出的 7 项，是否继续？", "Replace all activities with these 7 parsed activities?"],
    ["已暂停；未知的错误；", `Paused; ${genericSentence}; `],
    ["请输入 1–40 个 Unicode 字符", "Enter 1–40 Unicode characters"],
    ["第 2 项与第 3 项时间重叠，请调整后保存。", "Activities 2 and 3 overlap. Adjust their times before saving."],
    ["第 2 行与第 5 行时间重叠。", "Lines 2 and 5 overlap."],
    ["第 7 行无法识别这一行", "Line 7 could not be parsed. Example: 09:00-10:30 Explore opportunities."],
    ["第 7 行时间无效", "Line 7 has an invalid time. Use 00:00–24:00; a start cannot be 24:00."],
    ["第 7 行标题超过 40 个字", "Line 7 exceeds 40 Unicode characters."],
    ["第 7 行：无法识别", "Line 7: " + genericSentence],
    ["第 7 行：第 2 行时间无效", "Line 7: Line 2 has an invalid time. Use 00:00–24:00; a start cannot be 24:00."],
    ["第 7 行\n时间无效", genericSentence],
    ["开始时间：请检查格式、字符长度或数值范围", "开始时间: Check the format, text length or value range."],
    ["备份校验失败：最多 12 条日程。原配置未更改。", "Backup validation failed. Check the file format. Existing settings are unchanged."],
    // Split first: each piece then meets the rules on its own.
    ["3 分钟；备份校验失败：x", "3 min; Backup validation failed. Check the file format. Existing settings are unchanged."],
  ])("under en, %j gives %j", (text, result) => {
    expect(translate(text, "en")).toBe(result);
  });

  it("follows the locale in force when none is given", () => {
    expect(translate("无法读取配置")).toBe("无法读取配置");
    expect(translate("Could not read settings")).toBe("无法读取配置");
    setLocale("en");
    expect(translate("无法读取配置")).toBe("Could not read settings");
    expect(translate("Could not read settings")).toBe("Could not read settings");
  });

  it("builds the lookup maps with the later pair winning", () => {
    expect(englishByChinese.size).toBe(631);
    expect(chineseByEnglish.size).toBe(623);
    // Forms that a later pair replaced are not reachable backwards.
    expect(chineseByEnglish.has("Schedule")).toBe(false);
    expect(chineseByEnglish.has("Activity ")).toBe(false);
    expect(chineseByEnglish.get("Line ")).toBe("第");
  });

  it("turns every English form back into its Chinese text, or into the later one that shares it", () => {
    const doubled = [...englishByChinese].filter(([chinese, english]) => chineseByEnglish.get(english) !== chinese);
    expect(doubled).toHaveLength(8);
    expect(doubled.map(([chinese]) => chinese)).toContain("此刻专注");
  });
});

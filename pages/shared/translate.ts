// Turns a page or host text into the interface language in force. Under "en"
// a Chinese text takes its exact English form, else the form of the first rule
// that fits (texts with numbers, joined messages, known prefixes), else the
// generic sentence. Under "zh-CN" a known English form turns back into its
// Chinese text and everything else stays as it is.
//
// The forms come from "#page-catalogue": the whole catalogue in the tests, the
// part a page shows in that page's build (package.json maps the name by build
// condition), so a page bundle carries only its own texts.
import * as pageCatalogue from "#page-catalogue";
import { getLocale } from "./locale";

export const genericSentence = "Could not complete this operation. Check your settings and try again.";

type Table = Readonly<Record<string, Readonly<Record<string, string>>>>;

export type Catalogue = {
  readonly phraseMap: ReadonlyArray<readonly [chinese: string, english: string]>;
  readonly zhTexts: Table;
  readonly enTexts: Table;
};

// Maps, not plain objects, so texts such as "constructor" or "__proto__" find
// nothing they did not put there.
function buildForwardMap({ phraseMap, zhTexts, enTexts }: Catalogue): Map<string, string> {
  const forward = new Map<string, string>();
  for (const [chinese, english] of phraseMap) forward.set(chinese, english);
  for (const component of Object.keys(zhTexts)) {
    const chinese = zhTexts[component];
    const english = enTexts[component];
    // A later pair for the same Chinese text wins.
    for (const key of Object.keys(chinese)) forward.set(chinese[key], english[key]);
  }
  return forward;
}

// A Map keeps the position where a key first entered, so the reverse map is
// built in the order in which each Chinese text first entered the forward
// map, and again a later entry wins.
function buildReverseMap(forward: ReadonlyMap<string, string>): Map<string, string> {
  const reverse = new Map<string, string>();
  for (const [chinese, english] of forward) reverse.set(english, chinese);
  return reverse;
}

// A rule answers the English form of a text it fits, or undefined; `english`
// translates the pieces of a joined text with the same catalogue.
type Rule = (text: string, english: (text: string) => string) => string | undefined;

function pattern(expression: RegExp, result: (groups: string[], english: (text: string) => string) => string): Rule {
  return (text, english) => {
    const match = expression.exec(text);
    return match ? result(match.slice(1), english) : undefined;
  };
}

const activityParts: Readonly<Record<string, string>> = { 开始: "start", 结束: "end", 任务: "title", 图标: "icon" };

// In this order; the first rule that fits decides. The joined-message rule
// comes before the prefix rules so that a list of messages is split first.
const rules: readonly Rule[] = [
  pattern(/^编辑第 (\d+) 项$/, ([n]) => `Edit activity ${n}`),
  pattern(/^第 (\d+) 项(开始|结束|任务|图标)$/, ([n, part]) => `Activity ${n} ${activityParts[part]}`),
  pattern(/^复制第 (\d+) 项$/, ([n]) => `Copy activity ${n}`),
  pattern(/^删除第 (\d+) 项$/, ([n]) => `Delete activity ${n}`),
  pattern(/^(\d+) 分钟$/, ([n]) => `${n} min`),
  pattern(/^(\d+) \/ (\d+) 已渲染$/, ([n, m]) => `${n} / ${m} rendered`),
  pattern(/^已应用到 (\d+) 块屏幕。?$/, ([n]) => `Applied to ${n} ${n === "1" ? "screen" : "screens"}.`),
  pattern(
    /^已应用到 (\d+) \/ (\d+) 块屏幕，请在客户端检查失败屏幕。$/,
    ([n, m]) => `Applied to ${n} / ${m} screens. Check the remaining screens in the client.`,
  ),
  pattern(
    /^将当前全部日程替换为解析出的 (\d+) 项，是否继续？$/,
    ([n]) => `Replace all activities with these ${n} parsed activities?`,
  ),
  (text, english) => (text.includes("；") ? text.split("；").map(english).join("; ") : undefined),
  pattern(/^请输入 (\d+)–(\d+) 个 Unicode 字符$/, ([a, b]) => `Enter ${a}–${b} Unicode characters`),
  pattern(
    /^第 (\d+) 项与第 (\d+) 项时间重叠，请调整后保存。$/,
    ([a, b]) => `Activities ${a} and ${b} overlap. Adjust their times before saving.`,
  ),
  pattern(/^第 (\d+) 行与第 (\d+) 行时间重叠。$/, ([a, b]) => `Lines ${a} and ${b} overlap.`),
  pattern(/^第 (\d+) 行(.+)$/, ([n, rest], english) => {
    if (rest.startsWith("无法识别")) return `Line ${n} could not be parsed. Example: 09:00-10:30 Explore opportunities.`;
    if (rest.startsWith("时间无效")) return `Line ${n} has an invalid time. Use 00:00–24:00; a start cannot be 24:00.`;
    if (rest.includes("超过 40")) return `Line ${n} exceeds 40 Unicode characters.`;
    return `Line ${n}: ${english(rest.startsWith("：") ? rest.slice(1) : rest)}`;
  }),
  (text) =>
    text.includes("：请检查格式、字符长度或数值范围")
      ? `${text.slice(0, text.indexOf("："))}: Check the format, text length or value range.`
      : undefined,
  (text) =>
    text.startsWith("备份校验失败：")
      ? "Backup validation failed. Check the file format. Existing settings are unchanged."
      : undefined,
];

const hanCharacter = /\p{Script=Han}/u;

export type Translator = {
  readonly englishByChinese: ReadonlyMap<string, string>;
  readonly chineseByEnglish: ReadonlyMap<string, string>;
  translate(text: string, locale?: string): string;
};

export function translatorFor(catalogue: Catalogue): Translator {
  const englishByChinese = buildForwardMap(catalogue);
  const chineseByEnglish = buildReverseMap(englishByChinese);

  const english = (text: string): string => {
    const exact = englishByChinese.get(text);
    if (exact !== undefined) return exact;
    for (const rule of rules) {
      const result = rule(text, english);
      if (result !== undefined) return result;
    }
    // Full-width punctuation is not of the Han script, so "，。" passes unchanged.
    return hanCharacter.test(text) ? genericSentence : text;
  };

  return {
    englishByChinese,
    chineseByEnglish,
    translate: (text, locale = getLocale()) => (locale === "zh-CN" ? (chineseByEnglish.get(text) ?? text) : english(text)),
  };
}

const pageTranslator = translatorFor(pageCatalogue);

export const englishByChinese: ReadonlyMap<string, string> = pageTranslator.englishByChinese;
export const chineseByEnglish: ReadonlyMap<string, string> = pageTranslator.chineseByEnglish;

// Callers omit the locale, so a text is shown in the locale in force at the
// moment it is translated. Patterns work in one direction only.
export function translate(text: string, locale: string = getLocale()): string {
  return pageTranslator.translate(text, locale);
}

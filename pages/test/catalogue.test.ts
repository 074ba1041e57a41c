// Every Chinese message the host or the pages produce must be one the text
// catalogue knows, character for character: the English interface finds its
// form by exact lookup, and a text that drifted by one character silently
// becomes the generic sentence.
import { readdirSync, readFileSync, type Dirent } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { scanSource, type Language } from "./literals";
import { englishByChinese, genericSentence, translate, translatorFor, type Catalogue, type Translator } from "../shared/translate";
import * as controlCatalogue from "../control/catalogue";
import * as wallpaperCatalogue from "../wallpaper/catalogue";

const root = fileURLToPath(new URL("../..", import.meta.url));

// Files whose Chinese is not a message.
const skippedFiles: RegExp[] = [
  /^pages\/shared\/catalogue(?:\.ts$|\/)/, // the catalogue itself
  /^pages\/shared\/translate\.ts$/, // the rules' patterns over the catalogue
  /^pages\/shared\/sample[^/]*\.ts$/, // the built-in sample document's poster texts
  /^src\/defaults[^/]*$/, // the host's copy of that sample
];

// Chinese texts that are deliberately not in the catalogue.
const exceptions = new Set([
  // Joined to an operating-system error text, so never an exact key; the
  // English interface shows the generic sentence for it.
  "海报显示透明度初始化失败：",
  // Tray labels: the host relabels the tray itself in both languages.
  "显示控制窗口",
  "暂停 / 恢复桌面显示",
  "退出 Korvane",
  // The language selector names each language in that language.
  "简体中文",
  // The Chinese document title.
  "青岚晨笺 / Korvane",
  // Backup-file messages the English interface shows as the generic sentence.
  "桌面配置不能超过 15 MiB。",
  "无法读取 JSON 配置，请选择完整的 Korvane 备份。",
  // The ending of the backup validation message, whose beginning a rule covers.
  "。原配置未更改。",
  // Receipt texts, written in Chinese whatever the interface language.
  "屏幕未能完整渲染，已恢复上次配置。",
  "没有启用的显示器，请在客户端选择屏幕。",
  "这次应用已处理或中断，请从网站重新发起。",
  "这份内容早于客户端已接收的版本，请重新保存后应用。",
  "等待本次渲染",
]);

const han = /\p{Script=Han}/u;

function sourceFiles(folder: string, language: Language): string[] {
  const extensions = language === "cpp" ? /\.(?:h|hh|hpp|c|cc|cpp|cxx|ipp)$/ : /\.(?:ts|tsx)$/;
  const found: string[] = [];
  const walk = (dir: string) => {
    let entries: Dirent[];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return; // a folder that does not exist yet
    }
    for (const entry of entries) {
      if (entry.name === "node_modules" || entry.name === "dist" || entry.name.startsWith(".")) continue;
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (extensions.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) found.push(path);
    }
  };
  walk(join(root, folder));
  return found;
}

// Known exactly, or carried by a translation rule (a text with numbers, a list
// joined with "；", a known prefix) without falling to the generic sentence.
function known(text: string, translator: Translator = { englishByChinese, chineseByEnglish: new Map(), translate }): boolean {
  if (translator.englishByChinese.has(text) || exceptions.has(text)) return true;
  return !translator.translate(text, "en").includes(genericSentence);
}

interface Finding {
  file: string;
  line: number;
  text: string;
}

const everySource: [string, Language][] = [
  ["src", "cpp"],
  ["pages/shared", "typescript"],
  ["pages/control", "typescript"],
  ["pages/wallpaper", "typescript"],
];

function findings(
  groups: [string, Language][] = everySource,
  translator?: Translator,
  leftOut?: RegExp,
): { unknown: Finding[]; stray: Finding[]; scanned: string[]; texts: Set<string> } {
  const unknown: Finding[] = [];
  const stray: Finding[] = [];
  const scanned: string[] = [];
  const texts = new Set<string>();
  for (const [folder, language] of groups) {
    for (const path of sourceFiles(folder, language)) {
      const file = relative(root, path).split("\\").join("/");
      if (skippedFiles.some((pattern) => pattern.test(file)) || leftOut?.test(file)) continue;
      scanned.push(file);
      const scan = scanSource(readFileSync(path, "utf8"), language);
      for (const { text, line } of scan.literals) {
        if (!han.test(text)) continue;
        texts.add(text);
        if (!known(text, translator)) unknown.push({ file, line, text });
      }
      for (const { text, line } of scan.stray) stray.push({ file, line, text });
    }
  }
  return { unknown, stray, scanned, texts };
}

const report = (items: Finding[]) => items.map(({ file, line, text }) => `  ${file}:${line}  ${JSON.stringify(text)}`).join("\n");

describe("text catalogue", () => {
  const { unknown, stray, scanned } = findings();

  it("scans the page sources", () => {
    expect(scanned).toContain("pages/shared/locale-sync.tsx");
  });

  it("knows every Chinese text of the host and the pages", () => {
    if (unknown.length > 0) {
      throw new Error(
        `${unknown.length} Chinese text(s) are neither a phraseMap key nor a table text ` +
          `(pages/shared/catalogue/), nor covered by a translation rule. Make the text match its catalogue entry ` +
          `exactly, add its pair to a group of pages/shared/catalogue/phrases.ts, or list it with a reason in the exceptions of this test:\n${report(unknown)}`,
      );
    }
  });

  it("finds no Chinese outside string literals", () => {
    if (stray.length > 0) {
      throw new Error(
        `Chinese text outside a string literal (JSX text is shown untranslated; pass it through translate):\n${report(stray)}`,
      );
    }
  });
});

// Each page bundle carries only the part of the catalogue it can show. That
// part must know every text the page's own code and the code it relies on can
// produce (the control page shows the host's messages, the wallpaper page
// none), and must answer exactly as the whole catalogue does.
// The compatibility launcher is a program of its own; its message box never
// reaches a page.
describe.each([
  ["wallpaper", wallpaperCatalogue, [["pages/shared", "typescript"], ["pages/wallpaper", "typescript"]]],
  ["control", controlCatalogue, [["src", "cpp"], ["pages/shared", "typescript"], ["pages/control", "typescript"]]],
] as [string, Catalogue, [string, Language][]][])("the %s page's part of the catalogue", (_page, catalogue, sources) => {
  const part = translatorFor(catalogue);
  const { unknown, texts } = findings(sources, part, /^src\/compat-launcher\//);

  it("knows every Chinese text the page can show", () => {
    expect(texts.size).toBeGreaterThan(0);
    if (unknown.length > 0) {
      throw new Error(
        `${unknown.length} Chinese text(s) the page can show are missing from its part of the catalogue ` +
          `(its catalogue.ts): add the group or component that holds them:\n${report(unknown)}`,
      );
    }
  });

  it("translates every text it holds or the page shows as the whole catalogue does", () => {
    const chinese = [...new Set([...texts, ...part.englishByChinese.keys()])];
    const english = [...new Set([...part.englishByChinese.values(), ...chinese.map((text) => translate(text, "en"))])];
    const differences = [
      ...chinese.filter((text) => part.translate(text, "en") !== translate(text, "en")).map((text) => `en ${JSON.stringify(text)}`),
      ...english.filter((text) => part.translate(text, "zh-CN") !== translate(text, "zh-CN")).map((text) => `zh-CN ${JSON.stringify(text)}`),
    ];
    expect(differences).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import { scanSource } from "./literals";

describe("scanSource", () => {
  it("finds the literals of TypeScript and the Chinese outside them", () => {
    const source = [
      `// 注释里的中文不算`,
      `/* 块注释 "不是字面量" */`,
      `const a = "无法读取配置", b = '已暂停';`,
      "const c = `${minutes} 分钟`;",
      "const d = `外层 ${cond ? `内层 ${n}` : \"否\"} 结束`;",
      `const e = /^第 (\\d+) 项$/.test(x) ? 1 : 2 / 3;`,
      `const f = (x) => /"引号"/.test(x);`,
      `const g = "\\u4e2d\\u6587\\n";`,
      `const view = <p title="标题">界面语言</p>;`,
      `const h = <p>Don't 停</p>;`,
    ].join("\n");
    const { literals, stray } = scanSource(source, "typescript");
    expect(literals.filter(({ text }) => /\p{Script=Han}/u.test(text))).toEqual([
      { text: "无法读取配置", line: 3 },
      { text: "已暂停", line: 3 },
      { text: "1 分钟", line: 4 },
      { text: "内层 1", line: 5 },
      { text: "否", line: 5 },
      { text: "外层 1 结束", line: 5 },
      { text: "中文\n", line: 8 },
      { text: "标题", line: 9 },
    ]);
    expect(stray).toEqual([
      { text: "界面语言", line: 9 },
      { text: "停", line: 10 },
    ]);
  });

  it("joins adjacent C++ literals and reads raw strings", () => {
    const source = [
      `// "注释"`,
      `auto a = fail("找不到上次保存的日程，"  // 跨行`,
      `              "或从原目录打开客户端。");`,
      `auto b = u8"语言设置损坏，原文件已保留。";`,
      `auto c = R"json({"k":"原始"})json";`,
      `auto d = 1'000'000; auto e = '\\'';`,
      `auto f = "无法读取语言设置。";`,
    ].join("\n");
    expect(scanSource(source, "cpp")).toEqual({
      literals: [
        { text: "找不到上次保存的日程，或从原目录打开客户端。", line: 2 },
        { text: "语言设置损坏，原文件已保留。", line: 4 },
        { text: '{"k":"原始"}', line: 5 },
        { text: "无法读取语言设置。", line: 7 },
      ],
      stray: [],
    });
  });
});

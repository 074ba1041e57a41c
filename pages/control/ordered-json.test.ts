import { describe, expect, it } from "vitest";
import { serializeJson } from "./envelope";
import { parseOrderedJson, serializeOrderedJson } from "./ordered-json";

describe("ordered JSON", () => {
  it.each<[string, string, string]>([
    ["integer-like member names keep their place", '{"b":1,"10":2,"2":3,"a":{"7":[],"x":{}}}', '{"b":1,"10":2,"2":3,"a":{"7":[],"x":{}}}'],
    ["white space is dropped", ' { "z" : [ 1 , true , false , null ] , "1" : "" } ', '{"z":[1,true,false,null],"1":""}'],
    ["a repeated name keeps its first place and its last value", '{"a":1,"b":2,"a":3}', '{"a":3,"b":2}'],
    ["strings are written with only the required escapes", '"\\u0041\\/\\u00e9\\ud83c\\udf05\\ud800\\n"', '"A/\u00e9\u{1f305}\\ud800\\n"'],
    ["numbers in their shortest round-trip form", "[5.0,-0,1E2,0.1e1,1e21,1.5e-7,123456789012345678901234]", "[5,0,100,1,1e+21,1.5e-7,1.2345678901234569e+23]"],
  ])("%s", (_, text, written) => {
    expect(serializeOrderedJson(parseOrderedJson(text))).toBe(written);
  });

  it("writes a text without integer-like names as the engine's serialiser does", () => {
    const value = { format: "vantrel.backup", config: { title: "Matin \u00e9t\u00e9", items: [{ id: "a", startMinute: 480.5 }] }, assets: [] };
    expect(serializeOrderedJson(parseOrderedJson(JSON.stringify(value)))).toBe(serializeJson(value));
  });

  it("reads deeply nested text", () => {
    const depth = 100_000;
    const text = "[".repeat(depth) + "]".repeat(depth);
    let value = parseOrderedJson(text);
    for (let i = 1; i < depth; i++) value = (value as unknown[])[0] as typeof value;
    expect(value).toEqual([]);
  });

  it.each(["", "{", '{"a":1,}', "[1,]", '{"a" 1}', "{a:1}", "01", "1.", "+1", "tru", '"\u0001"', '"\\x"', '{"a":1} 2', "[1] x", "'a'", "NaN"])(
    "refuses %j",
    (text) => {
      expect(() => parseOrderedJson(text)).toThrow(SyntaxError);
    },
  );
});

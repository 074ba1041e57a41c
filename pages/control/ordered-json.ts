// JSON read with every object's members in the order they were received. The
// engine's own reader puts integer-like member names ("2", "10") first in
// ascending order, so a digest over its objects would not cover the text the
// sender wrote; objects here are Maps, which keep every key where it came.
export type OrderedJson = null | boolean | number | string | OrderedJson[] | OrderedObject;
export type OrderedObject = Map<string, OrderedJson>;

const numberForm = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

// Reads one JSON text (RFC 8259) with nothing but white space around the
// value. A member name given twice keeps its first place and its last value,
// as the engine's reader does.
export function parseOrderedJson(text: string): OrderedJson {
  let at = 0;

  const fail = (): never => {
    throw new SyntaxError(`Unexpected JSON text at position ${at}.`);
  };

  const skipSpace = () => {
    for (;;) {
      const c = text.charCodeAt(at);
      if (c !== 0x20 && c !== 0x09 && c !== 0x0a && c !== 0x0d) return;
      at += 1;
    }
  };

  const readString = (): string => {
    const start = at;
    at += 1;
    for (;;) {
      if (at >= text.length) fail();
      const c = text.charCodeAt(at);
      if (c === 0x22) break;
      at += c === 0x5c ? 2 : 1;
    }
    at += 1;
    // The engine decodes the escapes and refuses raw control characters.
    try {
      return JSON.parse(text.slice(start, at)) as string;
    } catch {
      at = start;
      return fail();
    }
  };

  const readLiteral = <T>(word: string, value: T): T => {
    if (!text.startsWith(word, at)) fail();
    at += word.length;
    return value;
  };

  // Iterative, so a deeply nested text cannot exhaust the call stack.
  const readValue = (): OrderedJson => {
    type Open = { container: OrderedJson[] } | { container: OrderedObject; key: string };
    const stack: Open[] = [];
    let value: OrderedJson;
    for (;;) {
      skipSpace();
      const c = text[at];
      if (c === "{") {
        at += 1;
        skipSpace();
        if (text[at] === "}") {
          at += 1;
          value = new Map();
        } else {
          stack.push({ container: new Map(), key: readKey() });
          continue;
        }
      } else if (c === "[") {
        at += 1;
        skipSpace();
        if (text[at] === "]") {
          at += 1;
          value = [];
        } else {
          stack.push({ container: [] });
          continue;
        }
      } else if (c === '"') value = readString();
      else if (c === "t") value = readLiteral("true", true);
      else if (c === "f") value = readLiteral("false", false);
      else if (c === "n") value = readLiteral("null", null);
      else {
        numberForm.lastIndex = at;
        const match = numberForm.exec(text);
        if (!match) return fail();
        at += match[0].length;
        value = Number(match[0]);
      }

      // Hand the finished value to the containers it closes.
      for (;;) {
        const open = stack.at(-1);
        if (!open) return value;
        if (open.container instanceof Map) open.container.set((open as { key: string }).key, value);
        else open.container.push(value);
        skipSpace();
        const next = text[at];
        at += 1;
        if (next === ",") {
          if (open.container instanceof Map) (open as { key: string }).key = readKey();
          break;
        }
        if (next !== (open.container instanceof Map ? "}" : "]")) {
          at -= 1;
          fail();
        }
        stack.pop();
        value = open.container;
      }
    }
  };

  // A member name and its colon.
  function readKey(): string {
    skipSpace();
    if (text[at] !== '"') fail();
    const key = readString();
    skipSpace();
    if (text[at] !== ":") fail();
    at += 1;
    return key;
  }

  const value = readValue();
  skipSpace();
  if (at !== text.length) fail();
  return value;
}

// The compact text of a value, members in the Maps' order. Strings and
// numbers are written by the engine's serialiser, as every other JSON text
// the device hashes and signs.
export function serializeOrderedJson(value: OrderedJson): string {
  if (value instanceof Map) {
    const members: string[] = [];
    for (const [key, member] of value) members.push(`${JSON.stringify(key)}:${serializeOrderedJson(member)}`);
    return `{${members.join(",")}}`;
  }
  if (Array.isArray(value)) return `[${value.map(serializeOrderedJson).join(",")}]`;
  return JSON.stringify(value);
}

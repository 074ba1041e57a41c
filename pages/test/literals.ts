// Finds the string literals of TypeScript and C++ sources, well enough to check
// their texts: comments and regular expressions are skipped, escapes decoded,
// template substitutions stand as "1" (the rules that translate texts with
// numbers then still apply), and adjacent C++ literals are joined. Han
// characters found outside any literal (JSX text, say) are reported as well.

export type Language = "typescript" | "cpp";

export interface Literal {
  text: string;
  line: number;
}

export interface Scan {
  literals: Literal[];
  // Han text outside literals and comments, with its line.
  stray: Literal[];
}

const han = /\p{Script=Han}/u;

// After these, a "/" starts a regular expression rather than a division.
const regexAfter = new Set(["", "=>", "(", ",", "=", ":", "[", "!", "&", "|", "?", "{", "}", ";", "+", "-", "*", "%", "~", "^"]);
const regexAfterWords = new Set(["return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "yield", "await"]);

function decodeEscape(source: string, at: number): [string, number] {
  const next = source[at + 1];
  const simple: Record<string, string> = { n: "\n", r: "\r", t: "\t", b: "\b", f: "\f", v: "\v", "0": "\0", a: "\x07" };
  if (next === "\n") return ["", at + 2];
  if (next === "\r") return ["", source[at + 2] === "\n" ? at + 3 : at + 2];
  if (next in simple && !(next === "0" && /[0-7]/.test(source[at + 2] ?? ""))) return [simple[next], at + 2];
  if (next === "x") {
    const hex = /^[0-9a-fA-F]{1,2}/.exec(source.slice(at + 2))![0];
    return [String.fromCodePoint(parseInt(hex, 16)), at + 2 + hex.length];
  }
  if (next === "u" && source[at + 2] === "{") {
    const end = source.indexOf("}", at + 3);
    return [String.fromCodePoint(parseInt(source.slice(at + 3, end), 16)), end + 1];
  }
  if (next === "u" || next === "U") {
    const length = next === "u" ? 4 : 8;
    return [String.fromCodePoint(parseInt(source.slice(at + 2, at + 2 + length), 16)), at + 2 + length];
  }
  if (/[0-7]/.test(next)) {
    const octal = /^[0-7]{1,3}/.exec(source.slice(at + 1))![0];
    return [String.fromCodePoint(parseInt(octal, 8)), at + 1 + octal.length];
  }
  return [next, at + 2];
}

export function scanSource(source: string, language: Language): Scan {
  const literals: Literal[] = [];
  const stray: Literal[] = [];
  let i = 0;
  let line = 1;
  let previous = ""; // last significant token, for telling a regex from a division
  let lastWasLiteral = false;

  // Moves the read position forward, counting the lines passed.
  const advanceTo = (position: number) => {
    while (i < position) {
      if (source[i] === "\n") line += 1;
      i += 1;
    }
  };

  const addLiteral = (text: string, startLine: number, joinable: boolean) => {
    if (joinable && lastWasLiteral && language === "cpp") literals[literals.length - 1].text += text;
    else literals.push({ text, line: startLine });
    lastWasLiteral = joinable;
    previous = "literal";
  };

  // Reads a quoted literal starting at the quote; answers its text, or null
  // when a line ends before the closing quote (then it was no literal).
  const quoted = (start: number, quote: string): [string | null, number] => {
    let text = "";
    let at = start + 1;
    while (at < source.length) {
      const c = source[at];
      if (c === quote) return [text, at + 1];
      if (c === "\n") return [null, at];
      if (c === "\\") {
        const [decoded, after] = decodeEscape(source, at);
        text += decoded;
        at = after;
        continue;
      }
      text += c;
      at += 1;
    }
    return [null, at];
  };

  // Reads code up to the "}" that closes a template substitution (or to the end).
  const code = (closeOnBrace: boolean): void => {
    let depth = 0;
    while (i < source.length) {
      const c = source[i];
      const startLine = line;
      if (c === "\n" || c === " " || c === "\t" || c === "\r") {
        advanceTo(i + 1);
        continue;
      }
      if (c === "/" && source[i + 1] === "/") {
        const end = source.indexOf("\n", i);
        advanceTo(end === -1 ? source.length : end);
        continue;
      }
      if (c === "/" && source[i + 1] === "*") {
        const end = source.indexOf("*/", i + 2);
        advanceTo(end === -1 ? source.length : end + 2);
        continue;
      }
      if (c === '"' || c === "'") {
        const digitSeparator = language === "cpp" && c === "'" && /[0-9a-fA-F]/.test(source[i - 1] ?? "");
        if (!digitSeparator) {
          const [text, after] = quoted(i, c);
          if (text !== null) {
            if (language === "typescript" || c === '"') addLiteral(text, startLine, c === '"');
            else previous = "literal";
            advanceTo(after);
            continue;
          }
        }
      }
      if (language === "typescript" && c === "`") {
        lastWasLiteral = false;
        let text = "";
        i += 1;
        while (i < source.length && source[i] !== "`") {
          if (source[i] === "\\") {
            const [decoded, after] = decodeEscape(source, i);
            text += decoded;
            advanceTo(after);
          } else if (source[i] === "$" && source[i + 1] === "{") {
            i += 2;
            code(true);
            i += 1; // the closing brace
            text += "1";
          } else {
            text += source[i];
            advanceTo(i + 1);
          }
        }
        i += 1;
        addLiteral(text, startLine, false);
        continue;
      }
      if (language === "typescript" && c === "/" && (regexAfter.has(previous) || regexAfterWords.has(previous))) {
        let at = i + 1;
        let inClass = false;
        while (at < source.length && source[at] !== "\n") {
          if (source[at] === "\\") at += 2;
          else if (source[at] === "[") inClass = true, (at += 1);
          else if (source[at] === "]") inClass = false, (at += 1);
          else if (source[at] === "/" && !inClass) break;
          else at += 1;
        }
        while (/[a-z]/.test(source[at + 1] ?? "")) at += 1;
        advanceTo(at + 1);
        previous = "regex";
        lastWasLiteral = false;
        continue;
      }
      lastWasLiteral = false;
      if (closeOnBrace) {
        if (c === "{") depth += 1;
        if (c === "}") {
          if (depth === 0) return;
          depth -= 1;
        }
      }
      const word = /^[\p{L}\p{N}_$]+/u.exec(source.slice(i, i + 64));
      if (word) {
        const run = word[0];
        if (han.test(run)) {
          // Collect the whole run of text on this line, as a reader would see it.
          const end = source.indexOf("\n", i);
          const textRun = source.slice(i, end === -1 ? source.length : end).split(/[<{]/)[0].trim();
          stray.push({ text: textRun, line: startLine });
          advanceTo(i + textRun.length || i + run.length);
          previous = "word";
          continue;
        }
        const rawStart = i + run.length;
        if (language === "cpp" && /^(?:u8|u|U|L)?R$/.test(run) && source[rawStart] === '"') {
          const open = source.indexOf("(", rawStart);
          const delimiter = source.slice(rawStart + 1, open);
          const close = source.indexOf(`)${delimiter}"`, open);
          addLiteral(source.slice(open + 1, close), startLine, true);
          advanceTo(close + delimiter.length + 2);
          continue;
        }
        previous = run;
        advanceTo(rawStart);
        continue;
      }
      previous = c === ">" && source[i - 1] === "=" ? "=>" : c;
      advanceTo(i + 1);
    }
  };

  code(false);
  return { literals, stray };
}

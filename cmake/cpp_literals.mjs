// C++ source helpers shared by the generators.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";

// A C++ string literal. UTF-8 passes through (the compilers' execution
// charset is UTF-8); control characters become hex escapes that cannot run
// into the next character.
export function cstr(text) {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === '"' || ch === "\\") out += "\\" + ch;
    else if (ch === "\n") out += '\\n"\n    "';
    else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16).padStart(2, "0") + '""';
    else if (ch === "?") out += "\\?"; // no trigraphs
    else out += ch;
  }
  return out + '"';
}

// Bytes as the body of an unsigned char array initialiser.
export function cbytes(buffer) {
  const lines = [];
  for (let i = 0; i < buffer.length; i += 24) {
    lines.push("    " + Array.from(buffer.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, "0")},`).join(""));
  }
  return lines.join("\n");
}

// Writes only on change, so an unchanged output does not rebuild what uses it.
export function update(path, text) {
  let old = null;
  try {
    old = readFileSync(path, "utf8");
  } catch {
    // first run
  }
  if (old === text) return;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

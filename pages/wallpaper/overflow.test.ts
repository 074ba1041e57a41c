import { describe, expect, it } from "vitest";
import { elementOverflows, type Box, type Measured } from "./overflow";

const scene: Box = { top: 0, left: 0, right: 1920, bottom: 1080 };
const card: Box = { top: 200, left: 100, right: 500, bottom: 300 };
const inside: Box = { top: 220, left: 120, right: 480, bottom: 280 };

function measured(change: Partial<Measured> = {}, box: Partial<Box> = {}): Measured {
  return {
    box: { ...inside, ...box },
    scrollWidth: 360,
    scrollHeight: 60,
    clientWidth: 360,
    clientHeight: 60,
    block: card,
    ...change,
  };
}

describe("elementOverflows", () => {
  it.each<[string, Measured, boolean]>([
    ["well inside", measured(), false],
    ["content 2 px wider than its box", measured({ scrollWidth: 362 }), false],
    ["content 3 px wider than its box", measured({ scrollWidth: 363 }), true],
    ["content 2 px taller than its box", measured({ scrollHeight: 62 }), false],
    ["content 3 px taller than its box", measured({ scrollHeight: 63 }), true],
    ["2 px past its card's bottom", measured({}, { bottom: 302 }), false],
    ["3 px past its card's bottom", measured({}, { bottom: 303 }), true],
    ["3 px past its card's right", measured({}, { right: 503 }), true],
    ["3 px past its card's left", measured({}, { left: 97 }), true],
    ["3 px above its card's top", measured({}, { top: 197 }), true],
    ["2 px above its card's top", measured({}, { top: 198 }), false],
    ["1 px past the scene's bottom", measured({ block: null }, { bottom: 1081 }), false],
    ["2 px past the scene's bottom", measured({ block: null }, { bottom: 1082 }), true],
    ["2 px past the scene's right", measured({ block: null }, { right: 1922 }), true],
    ["2 px past the scene's left", measured({ block: null }, { left: -2 }), true],
    ["far above the scene's top", measured({ block: null }, { top: -500 }), false],
    ["a block that itself leaves the scene", measured({ block: { ...card, bottom: 1100 } }, { bottom: 1090 }), true],
    // Glyphs taller than their lines (Noto CJK in a line of 1.2) reach 3.2 px below the last line.
    ["content 5 px taller, all of it the glyphs' overhang", measured({ scrollHeight: 65, overhang: 3.2 }), false],
    ["content 6 px taller with that overhang", measured({ scrollHeight: 66, overhang: 3.2 }), true],
    ["a whole hidden line despite the overhang", measured({ scrollHeight: 90, overhang: 3.2 }), true],
    ["lines clamped on purpose, however many they hide", measured({ scrollHeight: 240, clamped: true }), false],
    ["clamped lines that leave their card", measured({ clamped: true }, { bottom: 303 }), true],
    ["clamped lines wider than their box", measured({ clamped: true, scrollWidth: 363 }), true],
  ])("%s", (_name, element, overflows) => {
    expect(elementOverflows(element, scene)).toBe(overflows);
  });
});

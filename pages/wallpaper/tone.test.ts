import { describe, expect, it } from "vitest";
import { seenLuminance, toneOfSamples } from "./tone";

type Rgba = readonly [number, number, number, number];
const black: Rgba = [0, 0, 0, 255];
const white: Rgba = [255, 255, 255, 255];
const clear: Rgba = [0, 0, 0, 0];
const grey: Rgba = [128, 128, 128, 255];

// 256 samples, as the 16 × 16 canvas gives them.
function picture(...runs: [Rgba, number][]): Uint8ClampedArray {
  const samples = runs.flatMap(([colour, count]) => Array.from({ length: count }, () => colour)).flat();
  expect(samples.length).toBe(256 * 4);
  return Uint8ClampedArray.from(samples);
}

describe("seenLuminance", () => {
  it.each<[string, Rgba, number, number, number]>([
    ["a transparent sample shows the paper", clear, 1, 0, 0.863],
    ["black through a half overlay", black, 1, 0.5, 0.211],
    ["white dimmed to 0.6", white, 0.6, 0, 0.319],
    ["white brightened stays white", white, 1.2, 0, 1],
    ["black without overlay", black, 1, 0, 0],
  ])("%s", (_name, rgba, brightness, overlayOpacity, luminance) => {
    expect(seenLuminance(rgba, 0, brightness, overlayOpacity)).toBeCloseTo(luminance, 3);
  });
});

describe("toneOfSamples", () => {
  it.each<[string, Uint8ClampedArray, number, number, { tone: string; mixed: boolean }]>([
    ["transparent picture", picture([clear, 256]), 1, 0, { tone: "light", mixed: false }],
    ["black picture", picture([black, 256]), 1, 0, { tone: "dark", mixed: false }],
    ["black picture under a half overlay", picture([black, 256]), 1, 0.5, { tone: "dark", mixed: false }],
    ["white picture at brightness 0.6", picture([white, 256]), 0.6, 0, { tone: "dark", mixed: false }],
    ["white picture", picture([white, 256]), 1, 0, { tone: "light", mixed: false }],
    ["half black, half white", picture([black, 128], [white, 128]), 1, 0, { tone: "light", mixed: true }],
    ["5 dark samples are under 2 %", picture([black, 5], [white, 251]), 1, 0, { tone: "light", mixed: false }],
    ["6 dark samples are enough", picture([black, 6], [white, 250]), 1, 0, { tone: "light", mixed: true }],
    ["5 bright samples are under 2 %", picture([white, 5], [black, 251]), 1, 0, { tone: "dark", mixed: false }],
    ["6 bright samples are enough", picture([white, 6], [black, 250]), 1, 0, { tone: "dark", mixed: true }],
    ["mid grey is neither dark nor bright", picture([grey, 256]), 1, 0, { tone: "dark", mixed: false }],
  ])("%s", (_name, samples, brightness, overlayOpacity, expected) => {
    expect(toneOfSamples(samples, brightness, overlayOpacity)).toEqual(expected);
  });

  it("answers light and not mixed without samples", () => {
    expect(toneOfSamples(new Uint8ClampedArray(0), 1, 0)).toEqual({ tone: "light", mixed: false });
  });
});

// Whether the background picture, as it is seen through the brightness
// setting and the paper overlay, reads light or dark, and whether it mixes
// very dark and very bright areas. Pure: works on RGBA samples.

export type ImageTone = { tone: "light" | "dark"; mixed: boolean };

export const plainTone: ImageTone = Object.freeze({ tone: "light", mixed: false });

// The paper a transparent picture shows, and the overlay laid over the picture.
const paper = [242, 239, 229] as const;
const overlay = [255, 253, 248] as const;
const weights = [0.2126, 0.7152, 0.0722] as const;

const darkMean = 0.4;
const darkSample = 0.18;
const brightSample = 0.7;
const mixedShare = 0.02;

function linear(w: number): number {
  return w <= 0.04045 ? w / 12.92 : ((w + 0.055) / 1.055) ** 2.4;
}

// The relative luminance of one RGBA sample (channels 0 to 255) as seen on the poster.
export function seenLuminance(rgba: ArrayLike<number>, offset: number, brightness: number, overlayOpacity: number): number {
  const a = rgba[offset + 3] / 255;
  let luminance = 0;
  for (let channel = 0; channel < 3; channel++) {
    const c = rgba[offset + channel];
    const v = Math.min(255, (c * a + paper[channel] * (1 - a)) * brightness);
    const w = (v * (1 - overlayOpacity) + overlay[channel] * overlayOpacity) / 255;
    luminance += weights[channel] * linear(w);
  }
  return luminance;
}

// `samples` holds RGBA quadruples, as a canvas's image data does.
export function toneOfSamples(samples: ArrayLike<number>, brightness: number, overlayOpacity: number): ImageTone {
  const n = Math.floor(samples.length / 4);
  if (n === 0) return plainTone;
  let sum = 0;
  let dark = 0;
  let bright = 0;
  for (let i = 0; i < n; i++) {
    const luminance = seenLuminance(samples, i * 4, brightness, overlayOpacity);
    sum += luminance;
    if (luminance < darkSample) dark++;
    if (luminance > brightSample) bright++;
  }
  return {
    tone: sum / n < darkMean ? "dark" : "light",
    mixed: dark / n >= mixedShare && bright / n >= mixedShare,
  };
}

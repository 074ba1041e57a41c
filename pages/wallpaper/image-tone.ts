// The tone of the background picture for the poster: the picture is decoded
// once per source and shrunk to a few samples; the brightness and overlay
// settings are applied to those samples at every render.
import { useEffect, useState } from "preact/hooks";
import { plainTone, toneOfSamples, type ImageTone } from "./tone";

// 16 × 16 samples: the whole picture squeezed onto the canvas, proportions not kept.
export const sampleEdge = 16;

// The RGBA samples of the picture, or null when it cannot be loaded, drawn or
// read. Never rejects: a picture that fails only means no tone of its own.
export async function sampleImage(source: string): Promise<Uint8ClampedArray | null> {
  try {
    const image = await loadImage(source);
    if (!image) return null;
    const canvas = document.createElement("canvas");
    canvas.width = sampleEdge;
    canvas.height = sampleEdge;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(image, 0, 0, sampleEdge, sampleEdge);
    return context.getImageData(0, 0, sampleEdge, sampleEdge).data;
  } catch {
    return null;
  }
}

function loadImage(source: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = source;
  });
}

type Kept = { source: string; samples: Uint8ClampedArray };

export function detectImageTone(source: string | null | undefined, brightness: number, overlayOpacity: number): ImageTone {
  const [kept, setKept] = useState<Kept | null>(null);
  useEffect(() => {
    if (!source) return;
    // A load that a newer source or the scene's removal overtook must not land.
    let current = true;
    void sampleImage(source).then((samples) => {
      if (current && samples) setKept({ source, samples });
    });
    return () => {
      current = false;
    };
  }, [source]);
  if (!source || !kept || kept.source !== source) return plainTone;
  return toneOfSamples(kept.samples, brightness, overlayOpacity);
}

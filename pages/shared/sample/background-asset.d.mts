import type { Plugin as EsbuildPlugin } from "esbuild";

export declare const sampleBackgroundModule: string;
export declare function sampleBackgroundFiles(): string[];
export declare function loadSampleBackground(): {
  id: string;
  mime: "image/webp";
  width: number;
  height: number;
  byteLength: number;
  dataUrl: string;
};
export declare function esbuildSampleBackground(): EsbuildPlugin;
// A vite plugin; typed loosely so this file needs no vite types.
export declare function viteSampleBackground(): { name: string; enforce: "pre" };

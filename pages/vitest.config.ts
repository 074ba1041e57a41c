import { defineConfig } from "vitest/config";
import { viteSampleBackground } from "./shared/sample/background-asset.mjs";

export default defineConfig({
  plugins: [viteSampleBackground()],
  // Vitest 4 transforms with oxc; JSX must target Preact as the page build does.
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["shared/**/*.test.{ts,tsx}", "control/**/*.test.{ts,tsx}", "wallpaper/**/*.test.{ts,tsx}", "test/**/*.test.{ts,tsx}"],
    environment: "node",
    passWithNoTests: true,
    // Browser tests start a real Chromium; give them room on a loaded machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

// The same table as poster-fit.browser.test.ts in WebKitGTK, the engine the
// Linux program shows the poster with: real windows of the host build's
// korvane_poster_window on a display of the test's own, serving the page
// from the program's embedded assets through the program's command bridge.
import { describe, it } from "vitest";
import { posterWindowTool, startXvfb, WebKitPosters } from "./poster-engines";
import { pageScripts, scales, type OpenPoster } from "./poster-fit";
import { posterFitSuite } from "./poster-fit-suite";

const tool = posterWindowTool();
// The full run (scripts/test.sh) builds the host first and names its build.
if (!tool && (process.env.CI || process.env.KORVANE_HOST_BUILD)) throw new Error("korvane_poster_window is missing: build the host before the page tests");

if (tool) {
  let display: Awaited<ReturnType<typeof startXvfb>> | null = null;
  const processes: WebKitPosters[] = [];
  posterFitSuite({
    name: "WebKitGTK",
    async start(): Promise<OpenPoster> {
      display = await startXvfb();
      const script = await pageScripts();
      // The pixel ratio is the display's: one process for each.
      const byScale = new Map(scales.map((scale) => [scale, new WebKitPosters(tool, display!.display, scale)] as const));
      processes.push(...byScale.values());
      return (options) => byScale.get(options.dpr as (typeof scales)[number])!.open(script)(options);
    },
    async stop() {
      await Promise.all(processes.map((child) => child.stop()));
      display?.stop();
    },
  });
} else {
  describe("the poster in WebKitGTK", () => {
    it.skip("needs the host build's korvane_poster_window", () => {});
  });
}

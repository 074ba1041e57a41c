// The two engines the poster is checked in, behind one small interface: the
// Debian Chromium through playwright-core, and WebKitGTK (the engine of the
// Linux program) through the host build's korvane_poster_window.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import type { Browser } from "playwright-core";
import { openPage, type Files } from "./browser";
import type { OpenPoster, PosterWindow } from "./poster-fit";

// What the host's web view gives the page before its scripts: the command
// transport, answering language_read and keeping the last scene report.
function fakeHostScript(language: string, snapshot: unknown, generation: number): string {
  return `(() => {
  let last = null;
  window.__KORVANE_IPC__ = {
    invoke(command, args) {
      if (command === "language_read") return Promise.resolve(${JSON.stringify(language)});
      if (command === "wallpaper_report") last = JSON.parse(JSON.stringify(args.report));
      if (command === "test_last_report") return Promise.resolve(last);
      return Promise.resolve(null);
    },
  };
  window.__VANTREL_SNAPSHOT__ = ${JSON.stringify(snapshot)};
  window.__VANTREL_GENERATION__ = ${generation};
})();`;
}

export function chromiumPosters(browser: Browser, files: Files, script: string): OpenPoster {
  return async ({ dpr, locale, snapshot }) => {
    const page = await openPage(browser, files, "/wallpaper.html", {
      context: { viewport: { width: 1920, height: 1080 }, deviceScaleFactor: dpr, locale },
      prepare: async (page) => {
        await page.addInitScript({ content: fakeHostScript(locale, snapshot, 1) });
        await page.addInitScript({ content: script });
      },
    });
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    return {
      resize: (width, height) => page.setViewportSize({ width, height }),
      evaluate: async <T>(expression: string) => {
        const value = (await page.evaluate(expression)) as T;
        if (problems.length) throw new Error(`page errors: ${problems.join("; ")}`);
        return value;
      },
      close: () => page.close(),
    };
  };
}

const pagesDir = fileURLToPath(new URL("..", import.meta.url));

export function posterWindowTool(): string | null {
  const build = process.env.KORVANE_HOST_BUILD ?? join(pagesDir, "../build");
  const tool = join(build, "korvane_poster_window");
  return existsSync(tool) ? tool : null;
}

// A display of our own: no window of the tests shows on a developer's screen,
// and Xvfb picks a free display number itself.
export async function startXvfb(): Promise<{ display: string; stop: () => void }> {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    server.stdio[3]!.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
    server.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  const stop = () => server.kill();
  // Not left behind should the test run itself end early.
  process.once("exit", stop);
  return { display: `:${number}`, stop };
}

type Pending = { resolve: (value: any) => void; reject: (error: Error) => void };

// One korvane_poster_window process: every window it opens has its scale.
export class WebKitPosters {
  private child: ChildProcess;
  private serial = 0;
  private pending = new Map<number, Pending>();
  private stderr = "";

  constructor(tool: string, display: string, scale: number) {
    this.child = spawn(tool, [], {
      stdio: ["pipe", "pipe", "pipe"],
      // Painting without compositing is cheaper on a display without a GPU;
      // the layout measured is the same.
      env: { ...process.env, DISPLAY: display, GDK_SCALE: String(scale), GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
    });
    createInterface({ input: this.child.stdout! }).on("line", (line) => {
      const message = JSON.parse(line);
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if ("error" in message) call.reject(new Error(message.error));
      else call.resolve(message);
    });
    this.child.stderr!.on("data", (chunk) => (this.stderr += chunk.toString()));
    this.child.on("exit", (code) => {
      for (const call of this.pending.values()) call.reject(new Error(`korvane_poster_window ended (${code}): ${this.stderr}`));
      this.pending.clear();
    });
  }

  private request(message: Record<string, unknown>): Promise<any> {
    const id = ++this.serial;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin!.write(`${JSON.stringify({ id, ...message })}\n`);
    });
  }

  open(script: string): OpenPoster {
    return async ({ locale, snapshot }) => {
      const { window } = await this.request({ op: "open", width: 1920, height: 1080, language: locale, snapshot, generation: 1, script });
      const posters: PosterWindow = {
        resize: async (width, height) => {
          await this.request({ op: "resize", window, width, height });
          // The window manager's part: the new size reaches the page asynchronously.
          await posters.evaluate(`(async () => {
  for (let i = 0; i < 500 && (innerWidth !== ${width} || innerHeight !== ${height}); i++) await new Promise((done) => setTimeout(done, 10));
  if (innerWidth !== ${width} || innerHeight !== ${height}) throw new Error("the window is " + innerWidth + " x " + innerHeight);
})()`);
        },
        evaluate: async <T>(expression: string) => (await this.request({ op: "eval", window, expression })).value as T,
        close: async () => void (await this.request({ op: "close", window })),
      };
      return posters;
    };
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin!.end();
    await ended;
  }
}

export function builtPageFiles(out: string): Files {
  const asset = (name: string, type: string) => ({ body: readFileSync(join(out, name)), type });
  return {
    "/wallpaper.html": asset("wallpaper.html", "text/html; charset=utf-8"),
    "/wallpaper.js": asset("wallpaper.js", "text/javascript; charset=utf-8"),
    "/wallpaper.css": asset("wallpaper.css", "text/css; charset=utf-8"),
  };
}

// The command bridge the shell places into every page, on both transports.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const source = readFileSync(join(__dirname, "..", "bootstrap", "bridge.js"), "utf8");

type Ipc = { invoke(command: string, args?: unknown): Promise<unknown> };
type Page = { __KORVANE_IPC__?: Ipc; __KORVANE_HOST__?: boolean; [key: string]: unknown };

function load(page: Page): Page {
  new Function("window", source)(page);
  return page;
}

// WebKitGTK: postMessage of a handler with reply answers a promise.
function webkitPage(answer: (message: { command: string; args: unknown }) => Promise<string>) {
  const sent: unknown[] = [];
  const page = load({
    webkit: {
      messageHandlers: {
        korvane: {
          postMessage(text: string) {
            const message = JSON.parse(text);
            sent.push(message);
            return answer(message);
          },
        },
      },
    },
  });
  return { page, sent };
}

// WebView2: answers come back as message events, matched by id.
function webview2Page() {
  const posted: { id: number; command: string; args: unknown }[] = [];
  let listener: ((event: { data: unknown }) => void) | undefined;
  const page = load({
    chrome: {
      webview: {
        postMessage: (text: string) => posted.push(JSON.parse(text)),
        addEventListener: (_type: string, fn: typeof listener) => (listener = fn),
      },
    },
  });
  return { page, posted, answer: (data: unknown) => listener!({ data: JSON.stringify(data) }) };
}

describe("command bridge", () => {
  it("is absent in a plain browser", () => {
    const page = load({});
    expect(page.__KORVANE_IPC__).toBeUndefined();
    expect(page.__KORVANE_HOST__).toBeUndefined();
  });

  it("passes the command and answers its JSON value over WebKitGTK", async () => {
    const { page, sent } = webkitPage(async () => JSON.stringify({ ok: [1, 2] }));
    expect(page.__KORVANE_HOST__).toBe(true);
    await expect(page.__KORVANE_IPC__!.invoke("desktop_status", { a: 1 })).resolves.toEqual({ ok: [1, 2] });
    await expect(page.__KORVANE_IPC__!.invoke("language_read")).resolves.toEqual({ ok: [1, 2] });
    expect(sent).toEqual([
      { command: "desktop_status", args: { a: 1 } },
      { command: "language_read", args: {} },
    ]);
  });

  it.each([
    ["a plain text", "Only the bundled control window may change the desktop"],
    ["an Error", new Error("无法读取语言设置。")],
  ])("rejects with the host's message text when WebKitGTK rejects with %s", async (_kind, reason) => {
    const { page } = webkitPage(() => Promise.reject(reason));
    const expected = typeof reason === "string" ? reason : reason.message;
    await expect(page.__KORVANE_IPC__!.invoke("apply_snapshot", {})).rejects.toBe(expected);
  });

  it("matches WebView2 answers to their calls by id", async () => {
    const { page, posted, answer } = webview2Page();
    const first = page.__KORVANE_IPC__!.invoke("desktop_status", {});
    const second = page.__KORVANE_IPC__!.invoke("apply_snapshot", { snapshot: "{}" });
    expect(posted.map((p) => p.command)).toEqual(["desktop_status", "apply_snapshot"]);
    answer({ id: 999, ok: true, value: "stray" });
    answer({ id: posted[1].id, ok: false, error: "Snapshot exceeds 15 MiB" });
    answer({ id: posted[0].id, ok: true, value: null });
    await expect(first).resolves.toBeNull();
    await expect(second).rejects.toBe("Snapshot exceeds 15 MiB");
  });

  it("cannot be replaced by page code", () => {
    const { page } = webkitPage(async () => "null");
    const bridge = page.__KORVANE_IPC__;
    expect(() => {
      "use strict";
      (page as Record<string, unknown>).__KORVANE_IPC__ = {};
    }).toThrow();
    expect(page.__KORVANE_IPC__).toBe(bridge);
  });
});

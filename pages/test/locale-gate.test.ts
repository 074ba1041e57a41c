// The locale gate in a real browser: what the user sees while the page asks the
// host for its language, and how the host's answers and events settle it.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundleFixture, launchBrowser, openPage, type Files } from "./browser";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

let browser: Browser;
let files: Files;

beforeAll(async () => {
  const script = await bundleFixture(here("./fixtures/locale-gate-page.tsx"));
  const shell = `<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>Korvane Desktop</title><link rel="stylesheet" href="/locale.css"></head>
<body><div id="app"></div><script src="/page.js"></script></body>
</html>`;
  files = {
    "/index.html": { body: shell, type: "text/html; charset=utf-8" },
    "/page.js": { body: script, type: "text/javascript; charset=utf-8" },
    "/locale.css": { body: await readFile(here("../shared/locale.css"), "utf8"), type: "text/css" },
  };
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

async function open(query: string): Promise<Page> {
  return openPage(browser, files, `/index.html?${query}`);
}

const calls = (page: Page) => page.evaluate(() => probe.calls.map((call) => [call.command, call.args]));

const waitForCall = (page: Page, command: string) =>
  page.waitForFunction((name) => probe.calls.some((call) => call.command === name), command);

const settle = (page: Page, command: string, outcome: { value: unknown } | { error: string }) =>
  page.evaluate(([name, result]) => probe.settle(name, result), [command, outcome] as const);

const dispatchLocale = (page: Page, detail: unknown) =>
  page.evaluate((value) => window.dispatchEvent(new CustomEvent("korvane:locale", { detail: value })), detail);

const documentState = (page: Page) =>
  page.evaluate(() => ({ lang: document.documentElement.lang, title: document.title }));

async function expectLoading(page: Page) {
  const placeholder = page.locator(".locale-loading");
  expect(await placeholder.isVisible()).toBe(true);
  expect(await placeholder.getAttribute("role")).toBe("status");
  expect(await placeholder.getAttribute("aria-label")).toBe("Korvane");
  expect(await placeholder.textContent()).toBe("Korvane");
  expect(await page.locator(".locale-content").getAttribute("hidden")).not.toBeNull();
  // Deferred mount: the application does not exist yet.
  expect(await page.locator(".locale-content").innerHTML()).toBe("");
  expect(await page.evaluate(() => probe.appFirstLocale)).toBeNull();
  expect(await documentState(page)).toEqual({ lang: "zh-CN", title: "Korvane Desktop" });
}

async function waitForApplication(page: Page, text: string) {
  await page.locator("#application").waitFor({ state: "visible" });
  expect(await page.locator("#application").textContent()).toBe(text);
  expect(await page.locator(".locale-loading").count()).toBe(0);
}

describe("locale gate", () => {
  it("keeps the content hidden until the host's language is settled, then opens in it", async () => {
    const page = await open("native=1&control=1&languages=zh-CN");
    await waitForCall(page, "language_read");
    await expectLoading(page);
    expect(await page.evaluate(() => probe.hasHostLocaleSetter())).toBe(true);

    await settle(page, "language_read", { value: "en" });
    await waitForCall(page, "language_initialize");
    expect(await calls(page)).toEqual([
      ["language_read", {}],
      ["language_initialize", { locale: "en" }],
    ]);
    await expectLoading(page);

    await settle(page, "language_initialize", { value: "en" });
    await waitForApplication(page, "K O R V A N E");
    // The provisional Chinese locale was never shown: the first render is English.
    expect(await page.evaluate(() => probe.appFirstLocale)).toBe("en");
    expect(await documentState(page)).toEqual({ lang: "en", title: "Korvane" });
    await page.close();
  });

  it("lets a korvane:locale event that arrives during start-up win over the host read", async () => {
    const page = await open("native=1&control=1&languages=zh-CN");
    await waitForCall(page, "language_read");

    for (const detail of ["EN", "fr", { locale: "en" }]) await dispatchLocale(page, detail);
    expect(await page.evaluate(() => probe.localeChangeCount())).toBe(0);

    await dispatchLocale(page, "en");
    expect(await page.evaluate(() => probe.localeChangeCount())).toBe(1);
    // The event sets the locale but never opens the gate by itself.
    await expectLoading(page);

    await settle(page, "language_read", { value: "zh-CN" });
    await waitForApplication(page, "K O R V A N E");
    expect(await calls(page)).toEqual([["language_read", {}]]);
    expect(await documentState(page)).toEqual({ lang: "en", title: "Korvane" });
    await page.close();
  });

  it("shows the page with the error paragraph when language_read fails", async () => {
    // A wallpaper page: no control flag.
    const page = await open("native=1&languages=en-US");
    await waitForCall(page, "language_read");
    expect(await page.evaluate(() => probe.hasHostLocaleSetter())).toBe(false);

    await settle(page, "language_read", { error: "语言设置损坏，原文件已保留。" });
    await waitForApplication(page, "K O R V A N E");
    const error = page.locator(".locale-error");
    expect(await error.getAttribute("role")).toBe("alert");
    expect(await error.textContent()).toBe("Could not load your language choice. Choose your language again.");
    // The paragraph stands before the gate's elements.
    expect(await page.evaluate(() => [...document.getElementById("app")!.children].map((element) => element.className))).toEqual([
      "locale-error",
      "locale-content",
    ]);
    expect(await calls(page)).toEqual([["language_read", {}]]);

    await dispatchLocale(page, "zh-CN");
    await page.locator(".locale-error").waitFor({ state: "detached" });
    expect(await page.locator("#application").textContent()).toBe("青 岚 晨 笺");
    expect(await documentState(page)).toEqual({ lang: "zh-CN", title: "青岚晨笺 / Korvane" });
    await page.close();
  });

  it("opens at once in a plain browser from the stored key and follows its changes", async () => {
    const page = await open("stored=en&languages=zh-CN");
    await waitForApplication(page, "K O R V A N E");
    expect(await documentState(page)).toEqual({ lang: "en", title: "Korvane" });

    const storageEvent = (key: string, newValue: string | null) =>
      page.evaluate(([k, v]) => window.dispatchEvent(new StorageEvent("storage", { key: k, newValue: v })), [key, newValue] as const);

    await storageEvent("another.key", "zh-CN");
    expect(await page.locator("#application").textContent()).toBe("K O R V A N E");

    // A removed item falls back to the preferred languages.
    await storageEvent("korvane.locale.v1", null);
    await page.waitForFunction(() => document.title === "青岚晨笺 / Korvane");
    expect(await page.locator("#application").textContent()).toBe("青 岚 晨 笺");
    expect(await page.evaluate(() => probe.localeChangeCount())).toBe(0);
    await page.close();
  });
});

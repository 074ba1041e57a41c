import { afterEach, describe, expect, it, vi } from "vitest";
import { browserStorage, getLocale, readStoredLocale, resolveLocale, setLocale, subscribeLocale } from "./locale";

afterEach(() => setLocale("zh-CN"));

describe("resolveLocale", () => {
  it.each([
    ["zh-CN", ["en-US"], "zh-CN"],
    ["en", ["zh-CN"], "en"],
    [null, ["fr-CA", "zh-TW", "en-US"], "zh-CN"],
    [null, ["EN-gb"], "en"],
    [null, ["zh-Hant-HK"], "zh-CN"],
    [null, ["ZH"], "zh-CN"],
    [null, ["zhx", "eng"], "en"],
    [null, [], "en"],
    [null, ["fr", "de"], "en"],
    // The stored value is compared exactly; otherwise the tags decide.
    ["zh-cn", ["en"], "en"],
    ["EN", ["zh"], "zh-CN"],
    [42, ["zh-CN"], "zh-CN"],
  ] as [unknown, string[], string][])("%j with %j gives %s", (value, languages, locale) => {
    expect(resolveLocale(value, languages)).toBe(locale);
  });
});

describe("setLocale", () => {
  it("calls each listener once per change, in the order added, and ignores non-locales", () => {
    const calls: string[] = [];
    const first = () => calls.push(`first:${getLocale()}`);
    const second = () => calls.push(`second:${getLocale()}`);
    const stopFirst = subscribeLocale(first);
    subscribeLocale(first);
    const stopSecond = subscribeLocale(second);

    setLocale("fr");
    setLocale("zh-CN");
    setLocale("EN");
    expect(calls).toEqual([]);

    setLocale("en");
    expect(calls).toEqual(["first:en", "second:en"]);

    stopFirst();
    setLocale("zh-CN");
    expect(calls).toEqual(["first:en", "second:en", "second:zh-CN"]);
    stopSecond();
  });
});

describe("readStoredLocale", () => {
  const storage = (value: string | null) => ({ getItem: vi.fn(() => value) });

  it.each([
    ["a stored locale", storage("en"), ["zh-CN"], "en"],
    ["a stored value that is not a locale", storage("english"), ["zh-CN"], "zh-CN"],
    ["no stored value", storage(null), ["en-US"], "en"],
    ["unreachable storage", null, ["en-US"], "en"],
    [
      "a read that throws",
      {
        getItem: () => {
          throw new Error("blocked");
        },
      },
      ["en-US"],
      "en",
    ],
  ] as const)("with %s settles and answers the locale", (_, store, languages, locale) => {
    expect(readStoredLocale(store, languages)).toBe(locale);
    expect(getLocale()).toBe(locale);
  });

  it("reads the page's key", () => {
    const store = storage("en");
    readStoredLocale(store, []);
    expect(store.getItem).toHaveBeenCalledWith("korvane.locale.v1");
  });
});

describe("browserStorage", () => {
  it("answers null when touching local storage throws", () => {
    vi.stubGlobal("localStorage", undefined);
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new Error("SecurityError");
      },
    });
    try {
      expect(browserStorage()).toBeNull();
    } finally {
      vi.unstubAllGlobals();
      delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});

// The page's interface locale: the current value with its listeners, the rule
// that turns a stored value and the preferred languages into a locale, and the
// reader of the browser-storage key. Every page window holds its own copy; the
// windows agree only through the host's "korvane:locale" event.
import { useStore } from "./use-store";

export type Locale = "zh-CN" | "en";

// Pages opened in a plain browser take their locale from this key and follow
// its changes; nothing in the system writes it.
export const localeStorageKey = "korvane.locale.v1";

let current: Locale = "zh-CN";
const listeners = new Set<() => void>();

// Exact and case-sensitive: "zh-cn" or "EN" are not locales.
export function isLocale(value: unknown): value is Locale {
  return value === "zh-CN" || value === "en";
}

export function resolveLocale(value: unknown, languages: readonly string[]): Locale {
  if (isLocale(value)) return value;
  for (const tag of languages) {
    if (/^zh(?:-|$)/i.test(tag)) return "zh-CN";
    if (/^en(?:-|$)/i.test(tag)) return "en";
  }
  return "en";
}

export function getLocale(): Locale {
  return current;
}

// The same getter under the name the page applications use.
export { getLocale as currentLocale };

// Listeners run in the order they were added; adding one twice keeps one entry.
export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function setLocale(locale: unknown): void {
  if (!isLocale(locale) || locale === current) return;
  current = locale;
  for (const listener of [...listeners]) listener();
}

export function readStoredLocale(storage: Pick<Storage, "getItem"> | null, languages: readonly string[]): Locale {
  // Unreachable storage, or an item read that throws, counts as no stored
  // value: the preferred languages decide.
  let stored: string | null = null;
  try {
    stored = storage?.getItem(localeStorageKey) ?? null;
  } catch {
    stored = null;
  }
  setLocale(resolveLocale(stored, languages));
  return current;
}

// Touching localStorage throws where the browser blocks storage for the page.
export function browserStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function preferredLanguages(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages?.length) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export function useLocale(): Locale {
  return useStore(subscribeLocale, getLocale);
}

// Settles the page's locale at start, follows the host's and the browser's
// later changes, and keeps the page's content behind a placeholder until the
// locale is settled. Both pages render, at their root and in this order,
// <LocaleSync> and <LocaleGate> with the application as the gate's child.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";
import { invokeCommand, onHostEvent, onWindowEvent } from "./bridge";
import {
  browserStorage,
  isLocale,
  localeStorageKey,
  preferredLanguages,
  readStoredLocale,
  resolveLocale,
  setLocale,
  useLocale,
  type Locale,
} from "./locale";
import { translate } from "./translate";
import { useStore } from "./use-store";

export const localeErrorMessage = "无法读取语言选择，请重新选择语言。";

// Raised for every accepted "korvane:locale" event, and by the language
// selector before it applies a choice: a host read that finishes after a
// raise is stale and is discarded.
export let localeChangeCount = 0;

export function raiseLocaleChangeCount(): void {
  localeChangeCount += 1;
}

export type HostLocaleSetter = (locale: Locale) => Promise<void>;

// Stores and applies a locale through the host; set by the control page's
// LocaleSync under the host once the command call is at hand, never cleared.
export let hostLocaleSetter: HostLocaleSetter | null = null;

// The two flags only ever go from false to true.
let nativeLocaleReady = false;
let browserLocaleReady = false;
const readinessListeners = new Set<() => void>();

export function markLocaleReady(native: boolean): void {
  if (native) nativeLocaleReady = true;
  else browserLocaleReady = true;
  for (const listener of [...readinessListeners]) listener();
}

function subscribeReadiness(listener: () => void): () => void {
  readinessListeners.add(listener);
  return () => {
    readinessListeners.delete(listener);
  };
}

const readNativeReady = () => nativeLocaleReady;
const readBrowserReady = () => browserLocaleReady;

export function useLocaleReady(native: boolean): boolean {
  return useStore(subscribeReadiness, native ? readNativeReady : readBrowserReady);
}

export function LocaleGate({
  native = false,
  deferMount = false,
  children,
}: {
  native?: boolean;
  deferMount?: boolean;
  children?: ComponentChildren;
}) {
  const ready = useLocaleReady(native);
  return (
    <>
      {!ready && (
        <div class="locale-loading" role="status" aria-label="Korvane">
          <span>Korvane</span>
        </div>
      )}
      <div class="locale-content" hidden={!ready}>
        {ready || !deferMount ? children : null}
      </div>
    </>
  );
}

export function LocaleSync({ native = false, control = false }: { native?: boolean; control?: boolean }) {
  const [errorText, setErrorText] = useState("");
  const locale = useLocale();
  const ready = useLocaleReady(native);

  // A layout effect starts before the first paint, so the event listener is
  // in place as early as the page can have it: the host sends no repeat.
  useLayoutEffect(() => {
    let alive = true;
    const stopLocaleEvents = onHostEvent("korvane:locale", (detail) => {
      if (!isLocale(detail)) return;
      raiseLocaleChangeCount();
      setLocale(detail);
      setErrorText("");
    });
    const stopStorageEvents = onWindowEvent("storage", (event) => {
      if (event.key !== localeStorageKey) return;
      setLocale(resolveLocale(event.newValue, preferredLanguages()));
    });
    const startCount = localeChangeCount;

    if (!native) {
      readStoredLocale(browserStorage(), preferredLanguages());
      markLocaleReady(false);
    } else {
      // In force, unseen behind the gate, while the host is asked; it stays
      // when the host cannot answer.
      setLocale(resolveLocale(null, preferredLanguages()));
      void settleFromHost();
    }

    async function settleFromHost(): Promise<void> {
      try {
        if (control) {
          hostLocaleSetter = async (chosen) => {
            await invokeCommand("language_set", { locale: chosen });
          };
        }
        const stored = await invokeCommand("language_read");
        if (!alive) return;
        if (localeChangeCount !== startCount) {
          // An event came in while the read was pending: its locale stands.
          markLocaleReady(true);
          return;
        }
        const resolved = resolveLocale(stored, preferredLanguages());
        // The host answers with the stored choice when there is one.
        const settled = control ? await invokeCommand("language_initialize", { locale: resolved }) : resolved;
        if (!alive) return;
        setLocale(settled);
        markLocaleReady(true);
      } catch {
        if (!alive) return;
        setErrorText(localeErrorMessage);
        markLocaleReady(true);
      }
    }

    return () => {
      alive = false;
      stopLocaleEvents();
      stopStorageEvents();
    };
  }, []);

  useLayoutEffect(() => {
    if (!ready) return;
    document.documentElement.lang = locale;
    document.title = locale === "en" ? "Korvane" : "青岚晨笺 / Korvane";
  }, [ready, locale]);

  return errorText ? (
    <p class="locale-error" role="alert">
      {translate(errorText)}
    </p>
  ) : null;
}

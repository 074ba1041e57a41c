// The interface-language selector in the control window's header. The choice
// goes to the host first (which stores it and tells every page); only then is
// it put in force here.
import { useState } from "preact/hooks";
import { errorText } from "../shared/bridge";
import { isLocale, setLocale, useLocale } from "../shared/locale";
import { hostLocaleSetter, raiseLocaleChangeCount, useLocaleReady } from "../shared/locale-sync";
import { translate } from "../shared/translate";

export function LanguageControl({ native }: { native: boolean }) {
  const locale = useLocale();
  const ready = useLocaleReady(native);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  async function choose(value: string): Promise<void> {
    const setter = hostLocaleSetter;
    if (!setter || !isLocale(value)) return;
    // A start-up language read still under way must not override this choice.
    raiseLocaleChangeCount();
    setBusy(true);
    setError("");
    try {
      await setter(value);
      setLocale(value);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  return (
    <span class="language-control">
      <select
        aria-label={translate("界面语言")}
        value={locale}
        disabled={busy || !ready || hostLocaleSetter === null}
        onChange={(event) => void choose(event.currentTarget.value)}
      >
        {/* Each language is named in that language, whatever is in force. */}
        <option value="zh-CN">{"简体中文"}</option>
        <option value="en">English</option>
      </select>
      {error && (
        <span class="locale-error" role="alert">
          {translate(error)}
        </span>
      )}
    </span>
  );
}

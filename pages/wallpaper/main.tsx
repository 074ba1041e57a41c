// The wallpaper page: the locale is settled first, then the poster mounts.
import { render } from "preact";
import { isNativeHost } from "../shared/bridge";
import { LocaleGate, LocaleSync } from "../shared/locale-sync";
import { WallpaperApp } from "./app";

const native = isNativeHost();

render(
  <>
    <LocaleSync native={native} />
    <LocaleGate native={native} deferMount>
      <WallpaperApp />
    </LocaleGate>
  </>,
  document.getElementById("root")!,
);

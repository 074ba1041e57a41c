import { render } from "preact";
import { invokeCommand, isNativeHost } from "../shared/bridge";
import { LocaleGate, LocaleSync } from "../shared/locale-sync";
import { ControlApp } from "./app";
import { idleConnectionManager } from "./manager-port";

const native = isNativeHost();

render(
  <>
    <LocaleSync native={native} control />
    <LocaleGate native={native} deferMount>
      <ControlApp native={native} invoke={native ? invokeCommand : null} createManager={idleConnectionManager} />
    </LocaleGate>
  </>,
  document.getElementById("root")!,
);

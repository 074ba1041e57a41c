import { render } from "preact";
import { invokeCommand, isNativeHost } from "../shared/bridge";
import { LocaleGate, LocaleSync } from "../shared/locale-sync";
import { ControlApp } from "./app";
import { createConnectionManager } from "./connection-manager";
import type { ConnectionManagerFactory } from "./manager-port";

const native = isNativeHost();
const createManager: ConnectionManagerFactory = ({ invoke, execute, changed }) =>
  createConnectionManager({ invoke, execute, changed });

render(
  <>
    <LocaleSync native={native} control />
    <LocaleGate native={native} deferMount>
      <ControlApp native={native} invoke={native ? invokeCommand : null} createManager={createManager} />
    </LocaleGate>
  </>,
  document.getElementById("root")!,
);

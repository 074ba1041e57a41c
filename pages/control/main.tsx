import { render } from "preact";
import { isNativeHost } from "../shared/bridge";
import { LocaleGate, LocaleSync } from "../shared/locale-sync";
import { ControlApp } from "./app";
import { createConnectionManager } from "./connection-manager";
import type { ConnectionManagerFactory } from "./manager-port";

const native = isNativeHost();
const createManager: ConnectionManagerFactory = ({ execute, changed }) =>
  createConnectionManager({ execute, changed });

render(
  <>
    <LocaleSync native={native} control />
    <LocaleGate native={native} deferMount>
      <ControlApp native={native} createManager={createManager} />
    </LocaleGate>
  </>,
  document.getElementById("root")!,
);

// What the parts of the connection engine share: the device's record as last
// stored or read, the view the panel shows, the clock, and whether a tick runs
// or the engine has stopped. The manager makes one session and hands it to
// pairing and delivery.
import { invokeCommand } from "../shared/bridge";
import type { ConnectionView } from "./manager-port";
import type { ConnectionState } from "./records";

export interface Clock {
  now(): number;
  sleep(milliseconds: number): Promise<void>;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  sleep: (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds)),
};

export const tickWaitStep = 20;

export interface ConnectionSession {
  readonly clock: Clock;
  // The record as last stored or read; null until start-up has read it.
  record: ConnectionState | null;
  readonly view: ConnectionView;
  // A tick runs; user actions wait for it to end.
  ticking: boolean;
  // Permanent once set: no further tick does anything.
  stopped: boolean;
  // Lays the changes over the view and tells the panel.
  emit(changes: Partial<ConnectionView>): void;
  // Stores the record at the host, then takes it as the current one.
  save(record: ConnectionState): Promise<void>;
  waitForTick(): Promise<void>;
}

export function createConnectionSession(changed: (view: ConnectionView) => void, clock: Clock): ConnectionSession {
  let view: ConnectionView = { origin: null, pending: null, message: "", busy: false };
  const session: ConnectionSession = {
    clock,
    record: null,
    get view() {
      return view;
    },
    ticking: false,
    stopped: false,
    emit(changes) {
      view = { ...view, ...changes };
      changed(view);
    },
    async save(record) {
      await invokeCommand("connection_save", { connection: record });
      session.record = record;
    },
    async waitForTick() {
      while (session.ticking) await clock.sleep(tickWaitStep);
    },
  };
  return session;
}

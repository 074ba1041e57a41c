// What the connection panel needs of the connection manager: the view it
// shows, the actions its buttons and timer call, and how one is made. The
// panel depends on this port only, so the engine behind it can change without
// touching the page.
import type { ExclusiveRunner } from "./desktop-controller";
import type { PairingOffer } from "./records";

export interface ConnectionView {
  // The connected website's origin, or null.
  origin: string | null;
  // The offer awaiting the user's consent, or null.
  pending: PairingOffer | null;
  // The last status text, shown through the shared translation; "" for none.
  message: string;
  // True while a confirmation, a disconnection or a delivery runs.
  busy: boolean;
  // Absent until the manager's start-up has succeeded, then true.
  cryptoReady?: boolean;
}

export const initialConnectionView: ConnectionView = Object.freeze({
  origin: null,
  pending: null,
  message: "",
  busy: false,
});

export interface ConnectionManagerPort {
  // Loads or creates the device's record; rejects with the reason it could not.
  init(): Promise<void>;
  // One pass: pairing links, offer expiry, the inbox. Never rejects.
  tick(): Promise<void>;
  // The user allows the pending offer.
  confirm(): Promise<void>;
  // The user cancels the pending offer.
  cancel(): Promise<void>;
  // The user disconnects the website.
  disconnect(): Promise<void>;
  // Permanent: no further tick does anything.
  stop(): void;
}

export interface ConnectionManagerOptions {
  // The control window's exclusive runner, always the current one.
  execute: ExclusiveRunner;
  // Called with the whole view after every change.
  changed(view: ConnectionView): void;
}

export type ConnectionManagerFactory = (options: ConnectionManagerOptions) => ConnectionManagerPort;

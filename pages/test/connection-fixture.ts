// The connection engine's test set-up: one device key set and a website paired
// with it for the whole file, deliveries sealed by that website, and a manager
// over a fake host and relay whose exclusive runner behaves as the control
// window's. Call `useConnectionFixture()` once at the top of a test file.
import { compactVerify, importJWK, type JWK } from "jose";
import { afterEach, beforeAll, expect } from "vitest";
import template from "../shared/sample/template.json";
import { createConnectionManager } from "../control/connection-manager";
import type { DesktopStatus } from "../control/desktop-status";
import { bundleDigest } from "../control/envelope";
import { createDeviceKeys } from "../control/keys";
import type { ConnectionView } from "../control/manager-port";
import { freshConnectionState, type ConnectionState, type DeliveryReceipt, type DeviceKeys, type InboxTransaction } from "../control/records";
import { fakeClock, fakeHost, type DisplaySetup, type FakeHost } from "./fake-host";
import { pairedWebsite } from "./website";

export type Doc = Record<string, any>;

export const start = 1_700_000_000_000;
export const connectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
export const deliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
export const otherId = "1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
export const pairingId = "3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a98";
export const claimToken = "C".repeat(43);

type Website = Awaited<ReturnType<typeof pairedWebsite>>;

let keys: DeviceKeys;
let website: Website;

// The file's device keys and website, made once before its first test.
export const fixture = {
  get keys(): DeviceKeys {
    return keys;
  },
  get website(): Website {
    return website;
  },
};

export function useConnectionFixture(): void {
  beforeAll(async () => {
    keys = await createDeviceKeys();
    website = await pairedWebsite(keys, connectionId);
  });
  afterEach(() => {
    globalThis.__KORVANE_IPC__ = undefined;
  });
}

export const bundle = (revision = 3): Doc => {
  const doc = structuredClone(template) as Doc;
  doc.config.revision = revision;
  return doc;
};

export interface Delivery {
  id?: string;
  revision?: number;
  bundle?: Doc;
  payload?: Doc;
  transaction?: Partial<InboxTransaction>;
}

export async function delivery(options: Delivery = {}): Promise<InboxTransaction> {
  const id = options.id ?? deliveryId;
  const content = options.bundle ?? bundle(options.revision ?? 3);
  const payload = {
    protocol: 1,
    id,
    connectionId,
    deviceId: keys.deviceId,
    revision: content.config.revision,
    digest: await bundleDigest(content),
    issuedAt: start,
    expiresAt: start + 600_000,
    bundle: content,
    ...options.payload,
  };
  return {
    id,
    connectionId,
    deviceId: keys.deviceId,
    revision: payload.revision,
    digest: payload.digest,
    jwe: await website.applyEnvelope(payload),
    ...options.transaction,
  };
}

export const pairedRecord = (changes: Partial<ConnectionState> = {}): ConnectionState => ({
  ...freshConnectionState(keys),
  connection: website.connection,
  processed: [],
  pendingPair: null,
  ...changes,
});

export async function openReceipt(jws: string): Promise<DeliveryReceipt> {
  const key = await importJWK(keys.signingPublic as JWK, "ES256");
  const { payload, protectedHeader } = await compactVerify(jws, key);
  expect(protectedHeader.typ).toBe("vantrel-receipt+jws");
  return JSON.parse(new TextDecoder().decode(payload));
}

export interface Setup {
  record?: ConnectionState | null;
  displays?: DisplaySetup[];
  inbox?: InboxTransaction | null;
  // Makes the device keys when no usable record is stored; the file's keys by default.
  createKeys?: () => Promise<DeviceKeys>;
}

// One manager over a fake host and relay, with an exclusive runner that
// behaves as the control window's: it publishes the status and keeps the
// failure for the window.
export function setup(options: Setup = {}) {
  const fake = fakeHost(options.displays);
  fake.host.record = options.record === undefined ? pairedRecord() : options.record;
  fake.install();
  const clock = fakeClock(start);
  const views: ConnectionView[] = [];
  const shown: { status?: DesktopStatus; failure?: string }[] = [];
  const inbox = { transaction: options.inbox ?? null };
  const receipts: string[] = [];
  fake.route("GET", `/v1/devices/${keys.deviceId}/inbox`, () => ({ status: 200, data: { transaction: inbox.transaction } }));
  fake.route("POST", `/v1/transactions/${deliveryId}/received`, () => ({ status: 200, data: { ok: true } }));
  fake.route("POST", `/v1/transactions/${deliveryId}/receipt`, (call) => {
    receipts.push(call.body.receipt);
    return { status: 200, data: { ok: true } };
  });
  const manager = createConnectionManager({
    clock,
    createKeys: options.createKeys ?? (async () => keys),
    changed: (view) => views.push(view),
    execute: async (action) => {
      try {
        const status = await action();
        shown.push({ status });
        return status;
      } catch (error) {
        shown.push({ failure: (error as Error).message });
        return undefined;
      }
    },
  });
  return { fake, clock, views, shown, inbox, receipts, manager };
}

export const savedRecord = (fake: FakeHost) => fake.host.record as ConnectionState;

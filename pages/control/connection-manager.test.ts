import { compactVerify, importJWK, type JWK } from "jose";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { readBackupText } from "../shared/backup";
import template from "../shared/sample/template.json";
import { fakeClock, fakeHost, type DisplaySetup, type FakeHost } from "../test/fake-host";
import { pairedWebsite, signingPair } from "../test/website";
import {
  createConnectionManager,
  managerMessages as messages,
  pollInterval,
  pollLimit,
  type ConnectionView,
  type DesktopStatus,
} from "./connection-manager";
import { bundleDigest, envelopeMessages } from "./envelope";
import { createDeviceKeys, jwkThumbprint } from "./keys";
import { freshConnectionState, type ConnectionState, type DeliveryReceipt, type DeviceKeys, type InboxTransaction } from "./records";

type Doc = Record<string, any>;

const start = 1_700_000_000_000;
const connectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
const deliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const otherId = "1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const pairingId = "3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a98";
const claimToken = "C".repeat(43);

let keys: DeviceKeys;
let website: Awaited<ReturnType<typeof pairedWebsite>>;

beforeAll(async () => {
  keys = await createDeviceKeys();
  website = await pairedWebsite(keys, connectionId);
});

afterEach(() => {
  globalThis.__KORVANE_IPC__ = undefined;
});

const bundle = (revision = 3): Doc => {
  const doc = structuredClone(template) as Doc;
  doc.config.revision = revision;
  return doc;
};

interface Delivery {
  id?: string;
  revision?: number;
  bundle?: Doc;
  payload?: Doc;
  transaction?: Partial<InboxTransaction>;
}

async function delivery(options: Delivery = {}): Promise<InboxTransaction> {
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

const pairedRecord = (changes: Partial<ConnectionState> = {}): ConnectionState => ({
  ...freshConnectionState(keys),
  connection: website.connection,
  processed: [],
  pendingPair: null,
  ...changes,
});

async function openReceipt(jws: string): Promise<DeliveryReceipt> {
  const key = await importJWK(keys.signingPublic as JWK, "ES256");
  const { payload, protectedHeader } = await compactVerify(jws, key);
  expect(protectedHeader.typ).toBe("vantrel-receipt+jws");
  return JSON.parse(new TextDecoder().decode(payload));
}

interface Setup {
  record?: ConnectionState | null;
  displays?: DisplaySetup[];
  inbox?: InboxTransaction | null;
}

// One manager over a fake host and relay, with an exclusive runner that
// behaves as the control window's: it publishes the status and keeps the
// failure for the window.
function setup(options: Setup = {}) {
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
    createKeys: async () => keys,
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

const savedRecord = (fake: FakeHost) => fake.host.record as ConnectionState;

describe("a delivery round", () => {
  it("decrypts, applies, waits for the screens, finishes and posts the signed receipt", async () => {
    const env = setup({ displays: [{ id: "d1", name: "Left", showsAfter: 2 }], inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();

    expect(env.fake.commandNames()).toEqual([
      "connection_load",
      "connection_pending",
      "relay_request",
      "connection_load",
      "desktop_status",
      "relay_request",
      "apply_snapshot",
      "desktop_status",
      "desktop_status",
      "delivery_finish",
      "relay_request",
    ]);
    expect(env.fake.relayPaths()).toEqual([
      `GET /v1/devices/${keys.deviceId}/inbox`,
      `POST /v1/transactions/${deliveryId}/received`,
      `POST /v1/transactions/${deliveryId}/receipt`,
    ]);
    expect(env.fake.relayCalls.every((call) => call.token === keys.token)).toBe(true);

    const apply = env.fake.calls.find((call) => call.command === "apply_snapshot")!;
    expect(apply.args.resume).toBe(true);
    expect(JSON.parse(apply.args.json).config.revision).toBe(3);
    expect(apply.args.delivery).toEqual({
      id: deliveryId,
      connectionId,
      revision: 3,
      digest: await bundleDigest(bundle()),
      expiresAt: start + 600_000,
    });

    const receipt = await openReceipt(env.receipts[0]);
    expect(receipt).toEqual({
      protocol: 1,
      id: deliveryId,
      connectionId,
      deviceId: keys.deviceId,
      revision: 3,
      digest: await bundleDigest(bundle()),
      status: "applied",
      screens: [{ name: "Left", ready: true, error: null }],
      message: "已应用到 1 块屏幕。",
      appliedAt: start + 2 * pollInterval,
    });

    const finish = env.fake.calls.find((call) => call.command === "delivery_finish")!;
    expect(finish.args.generation).toBe(2);
    const record = savedRecord(env.fake);
    expect(record).toMatchObject({ lastId: deliveryId, lastRevision: 3, lastReceipt: env.receipts[0] });
    expect(record.processed).toEqual([{ id: deliveryId, expiresAt: start + 600_000 }]);
    expect(env.manager.view).toMatchObject({ busy: false, message: "已应用到 1 块屏幕。" });
    expect(env.shown).toEqual([{ status: expect.objectContaining({ generation: 2 }) }]);
  });

  it("answers the same transaction again from the stored receipt without opening it", async () => {
    const env = setup({ inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();
    const before = env.fake.calls.length;
    await env.manager.tick();

    const again = env.fake.calls.slice(before).map((call) => call.command);
    expect(again).toEqual(["connection_pending", "relay_request", "connection_load", "relay_request"]);
    expect(env.receipts).toHaveLength(2);
    expect(env.receipts[1]).toBe(env.receipts[0]);
  });

  it("posts the stored receipt on the next tick when the first post failed", async () => {
    const env = setup({ inbox: await delivery() });
    let failing = true;
    env.fake.route("POST", `/v1/transactions/${deliveryId}/receipt`, (call) => {
      if (failing) return { status: 503, data: { error: "relay busy" } };
      env.receipts.push(call.body.receipt);
      return { status: 200, data: {} };
    });
    await env.manager.init();
    await env.manager.tick();
    expect(env.shown).toEqual([{ failure: "relay busy" }]);
    const stored = savedRecord(env.fake).lastReceipt;
    expect(stored).not.toBe("");

    failing = false;
    await env.manager.tick();
    expect(env.receipts).toEqual([stored]);
    expect(env.fake.commandNames().filter((name) => name === "apply_snapshot")).toHaveLength(1);
  });

  it.each<[string, DisplaySetup[], string[], Partial<DeliveryReceipt>]>([
    [
      "one of two displays fails",
      [
        { id: "d1", name: "Left", showsAfter: 1 },
        { id: "d2", name: "Right", error: "窗口无法附着到桌面" },
      ],
      [],
      {
        status: "partial",
        message: "已应用到 1 / 2 块屏幕，请在客户端检查失败屏幕。",
        screens: [
          { name: "Left", ready: true, error: null },
          { name: "Right", ready: false, error: "窗口无法附着到桌面" },
        ],
      },
    ],
    [
      "every display shows it but the host reports errors",
      [
        { id: "d1", name: "Left", showsAfter: 1 },
        { id: "d2", name: "Right", showsAfter: 1 },
      ],
      ["同步失败"],
      { status: "partial", message: "已应用到 2 / 2 块屏幕，请在客户端检查失败屏幕。" },
    ],
    [
      "a disabled display is not counted",
      [
        { id: "d1", name: "Left", showsAfter: 1 },
        { id: "off", name: "Off" },
      ],
      [],
      { status: "applied", message: "已应用到 1 块屏幕。", screens: [{ name: "Left", ready: true, error: null }] },
    ],
  ])("%s: the receipt tells which screens show it", async (_, displays, errors, expected) => {
    const env = setup({ displays, inbox: await delivery() });
    env.fake.host.disabled = ["off"];
    env.fake.host.errors = errors;
    await env.manager.init();
    await env.manager.tick();
    expect(await openReceipt(env.receipts[0])).toMatchObject(expected);
    expect(env.fake.commandNames()).toContain("delivery_finish");
    expect(env.fake.commandNames()).not.toContain("delivery_abort");
  });
});

describe("a delivery no screen shows", () => {
  it("polls for at most 22 s, rolls back, stores the host's record and posts a failed receipt", async () => {
    const env = setup({ displays: [{ id: "d1", name: "Left" }], inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();

    const names = env.fake.commandNames();
    const applyAt = names.indexOf("apply_snapshot");
    const polls = names.slice(applyAt + 1).filter((name) => name === "desktop_status").length;
    expect(polls).toBe(Math.ceil(pollLimit / pollInterval));
    expect(names.slice(names.indexOf("delivery_abort"))).toEqual([
      "delivery_abort",
      "connection_load",
      "connection_save",
      "relay_request",
    ]);
    expect(names).not.toContain("delivery_finish");

    const receipt = await openReceipt(env.receipts[0]);
    expect(receipt).toMatchObject({
      status: "failed",
      message: messages.incompleteRender,
      screens: [{ name: "Left", ready: false, error: messages.awaitingRender }],
    });
    // The host's record keeps the rolled-back delivery, and the receipt is added to it.
    const record = savedRecord(env.fake);
    expect(record.processed?.map((entry) => entry.id)).toEqual([deliveryId]);
    expect(record).toMatchObject({ lastId: deliveryId, lastReceipt: env.receipts[0] });
  });

  it("stops waiting once every display has failed with its own error", async () => {
    const env = setup({ displays: [{ id: "d1", name: "Left", error: "渲染失败" }], inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();
    const names = env.fake.commandNames();
    expect(names.slice(names.indexOf("apply_snapshot") + 1, names.indexOf("delivery_abort"))).toEqual(["desktop_status"]);
    expect(await openReceipt(env.receipts[0])).toMatchObject({ status: "failed", message: messages.incompleteRender });
  });

  it("rolls back when the host refuses the apply after the delivery was taken in", async () => {
    const env = setup({ inbox: await delivery() });
    env.fake.refuse("apply_snapshot", "Invalid JSON snapshot");
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.relayPaths()).toContain(`POST /v1/transactions/${deliveryId}/received`);
    expect(env.fake.commandNames().slice(-4)).toEqual(["delivery_abort", "connection_load", "connection_save", "relay_request"]);
    expect(await openReceipt(env.receipts[0])).toMatchObject({ status: "failed", screens: [], message: "Invalid JSON snapshot" });
  });

  it("rolls back when the host refuses to finish, and answers nothing this time", async () => {
    const env = setup({ inbox: await delivery() });
    env.fake.refuse("delivery_finish", "回执与桌面状态不一致。");
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.commandNames().slice(-2)).toEqual(["delivery_finish", "delivery_abort"]);
    expect(env.receipts).toEqual([]);
    expect(env.shown).toEqual([{ failure: "回执与桌面状态不一致。" }]);
    expect(env.manager.view.busy).toBe(false);
  });
});

describe("refused deliveries", () => {
  const live = (count: number) => Array.from({ length: count }, (_, i) => ({ id: `old-${i}`, expiresAt: start + 1 }));
  const backupRefusal = "the backup check's message";
  const brokenBundle = () => {
    const broken = bundle();
    broken.config.schedule.items = "none";
    return broken;
  };

  it.each<[string, () => Promise<{ transaction: InboxTransaction; record?: Partial<ConnectionState>; disabled?: string[] }>, string]>([
    ["a transfer whose members differ from the sealed ones", async () => ({ transaction: await delivery({ transaction: { revision: 4 } }) }), messages.transferMismatch],
    [
      "a delivery sealed for another device",
      async () => ({ transaction: await delivery({ payload: { deviceId: otherId } }) }),
      envelopeMessages.foreignDelivery,
    ],
    [
      "a delivery outside its validity window",
      async () => ({ transaction: await delivery({ payload: { issuedAt: start - 600_000, expiresAt: start } }) }),
      envelopeMessages.validityWindow,
    ],
    [
      "a delivery whose digest does not match its schedule",
      async () => ({ transaction: await delivery({ payload: { digest: "0".repeat(64) } }) }),
      envelopeMessages.digestMismatch,
    ],
    [
      "an id already in the history",
      async () => ({ transaction: await delivery(), record: { processed: [{ id: deliveryId, expiresAt: start - 1 }] } }),
      messages.alreadyHandled,
    ],
    [
      "an interrupted delivery seen again",
      async () => ({ transaction: await delivery(), record: { lastId: deliveryId, lastReceipt: "" } }),
      messages.alreadyHandled,
    ],
    ["an older revision", async () => ({ transaction: await delivery({ revision: 2 }), record: { lastRevision: 3 } }), messages.staleRevision],
    [
      "the same revision with other content",
      async () => ({ transaction: await delivery(), record: { lastRevision: 3, lastDigest: "f".repeat(64) } }),
      messages.staleRevision,
    ],
    [
      "a duplicate is refused before its schedule is checked",
      async () => ({ transaction: await delivery({ bundle: brokenBundle() }), record: { processed: [{ id: deliveryId, expiresAt: start + 1 }] } }),
      messages.alreadyHandled,
    ],
    [
      "the validity window is checked before duplicates",
      async () => ({
        transaction: await delivery({ payload: { issuedAt: start - 600_000, expiresAt: start } }),
        record: { lastId: deliveryId, lastReceipt: "" },
      }),
      envelopeMessages.validityWindow,
    ],
    [
      "a schedule that is not a valid backup",
      async () => ({ transaction: await delivery({ bundle: brokenBundle() }) }),
      backupRefusal,
    ],
    ["every display switched off", async () => ({ transaction: await delivery(), disabled: ["d1"] }), messages.noEnabledDisplay],
    ["512 live deliveries", async () => ({ transaction: await delivery(), record: { processed: live(512) } }), messages.tooFrequent],
  ])("%s gets a failed receipt and is never applied", async (_, make, expected) => {
    const { transaction, record, disabled } = await make();
    const env = setup({ record: pairedRecord(record), inbox: transaction });
    env.fake.host.disabled = disabled ?? [];
    await env.manager.init();
    await env.manager.tick();

    // The backup check's own message, whatever the interface language says.
    const message = expected === backupRefusal ? await readBackupText(JSON.stringify(brokenBundle())).then(() => "accepted", (error: Error) => error.message) : expected;
    const receipt = await openReceipt(env.receipts[0]);
    expect(receipt).toMatchObject({ status: "failed", screens: [], message });
    expect(env.fake.relayPaths()).not.toContain(`POST /v1/transactions/${deliveryId}/received`);
    expect(env.fake.commandNames()).not.toContain("apply_snapshot");
    expect(env.fake.commandNames()).not.toContain("delivery_abort");
    expect(savedRecord(env.fake)).toMatchObject({ lastId: deliveryId, lastReceipt: env.receipts[0] });
    expect(env.manager.view.message).toBe(message);
  });

  it("just under the limit, expired entries are dropped and the delivery goes through", async () => {
    const expired = Array.from({ length: 5 }, (_, i) => ({ id: `gone-${i}`, expiresAt: start }));
    const env = setup({ record: pairedRecord({ processed: [...live(511), ...expired] }), inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();
    expect(await openReceipt(env.receipts[0])).toMatchObject({ status: "applied" });
    expect(savedRecord(env.fake).processed).toHaveLength(512);
  });

  it.each<[string, Partial<InboxTransaction>]>([
    ["another connection", { connectionId: otherId }],
    ["another device", { deviceId: otherId }],
  ])("a transaction for %s is not answered at all", async (_, change) => {
    const env = setup({ inbox: await delivery({ transaction: change }) });
    await env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.message).toBe(messages.foreignTransfer);
    expect(env.receipts).toEqual([]);
    expect(env.fake.commandNames()).not.toContain("desktop_status");
  });
});

describe("pairing", () => {
  const browserPublic = () => website.connection.browserPublic;
  const pairingRecord = (changes: Doc = {}) => ({
    protocol: 1,
    expiresAt: start + 300_000,
    origin: "https://plan.example",
    browserPublic: browserPublic(),
    ...changes,
  });

  interface PairingSetup {
    record?: Doc;
    recordAnswer?: { status: number; data: unknown };
    challenge?: (thumbprint: string) => Doc;
    connection?: Doc;
    claimAnswer?: { status: number; data: unknown };
  }

  function pairing(options: PairingSetup = {}) {
    const env = setup({ record: null });
    env.fake.host.pending = { id: pairingId, claimToken };
    env.fake.route("GET", `/v1/pairings/${pairingId}`, () => options.recordAnswer ?? { status: 200, data: pairingRecord(options.record) });
    env.fake.route("POST", `/v1/pairings/${pairingId}/claim`, async () => {
      if (options.claimAnswer) return options.claimAnswer;
      const thumbprint = await jwkThumbprint(browserPublic());
      const challenge = options.challenge?.(thumbprint) ?? {
        id: pairingId,
        deviceId: keys.deviceId,
        origin: "https://plan.example",
        browserThumbprint: thumbprint,
        nonce: "n-1",
      };
      return { status: 200, data: { challenge: await website.pairingChallenge(JSON.stringify(challenge)) } };
    });
    env.fake.route("POST", `/v1/pairings/${pairingId}/confirm`, async (call) => {
      const key = await importJWK(keys.signingPublic as JWK, "ES256");
      const { payload } = await compactVerify(call.body.proof, key);
      const proven = JSON.parse(new TextDecoder().decode(payload));
      if (proven.nonce !== "n-1") return { status: 400, data: { error: "bad proof" } };
      return { status: 200, data: { connection: options.connection ?? website.connection } };
    });
    return env;
  }

  it("shows the offer, and on consent claims, proves and stores the connection", async () => {
    const env = pairing();
    await env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.pending).toMatchObject({ id: pairingId, claimToken, origin: "https://plan.example" });
    expect(env.manager.view.message).toBe(messages.confirmSite);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/pairings/${pairingId}`]);

    await env.manager.confirm();
    const claim = env.fake.relayCalls.find((call) => call.path.endsWith("/claim"))!;
    expect(claim.token).toBe(claimToken);
    expect(claim.body).toEqual({
      deviceId: keys.deviceId,
      deviceToken: keys.token,
      encryptionPublic: keys.encryptionPublic,
      signingPublic: keys.signingPublic,
    });
    expect(savedRecord(env.fake)).toMatchObject({
      connection: website.connection,
      pendingPair: null,
      lastRevision: -1,
      lastId: "",
      processed: [],
    });
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({
      pending: null,
      origin: "https://plan.example",
      message: messages.connected,
      busy: false,
    });
  });

  it.each<[string, PairingSetup, string]>([
    ["a challenge for another pairing", { challenge: (t) => ({ id: otherId, deviceId: keys.deviceId, origin: "https://plan.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge for another device", { challenge: (t) => ({ id: pairingId, deviceId: otherId, origin: "https://plan.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge from another origin", { challenge: (t) => ({ id: pairingId, deviceId: keys.deviceId, origin: "https://evil.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge naming another browser key", { challenge: () => ({ id: pairingId, deviceId: keys.deviceId, origin: "https://plan.example", browserThumbprint: "x" }) }, messages.pairingMismatch],
    ["a refused claim", { claimAnswer: { status: 409, data: { error: "已被其他设备领取" } } }, "已被其他设备领取"],
    ["a refused claim without a text", { claimAnswer: { status: 500, data: null } }, messages.requestFailed],
  ])("%s leaves the offer pending", async (_, options, expected) => {
    const env = pairing(options);
    await env.manager.init();
    await env.manager.tick();
    await env.manager.confirm();
    expect(env.manager.view).toMatchObject({ message: expected, busy: false, pending: { id: pairingId } });
    expect(savedRecord(env.fake)).toMatchObject({ connection: null, pendingPair: { id: pairingId } });
    expect(env.fake.relayPaths()).not.toContain(`POST /v1/pairings/${pairingId}/confirm`);
    expect(env.fake.host.pending).not.toBeNull();
  });

  it("refuses a confirmed connection that swaps the browser key the user consented to", async () => {
    const stranger = await signingPair();
    const env = pairing({ connection: { ...website.connection, browserPublic: stranger.publicJwk } });
    await env.manager.init();
    await env.manager.tick();
    await env.manager.confirm();
    expect(env.manager.view.message).toBe(messages.pairingMismatch);
    expect(savedRecord(env.fake).connection).toBeNull();
  });

  it.each<[string, PairingSetup, string]>([
    ["a record of another protocol", { record: { protocol: 2 } }, messages.offerExpired],
    ["an expired record", { record: { expiresAt: start } }, messages.offerExpired],
    ["a pairing the relay no longer knows", { recordAnswer: { status: 404, data: { error: "配对不存在" } } }, "配对不存在"],
  ])("%s drops the pairing link", async (_, options, expected) => {
    const env = pairing(options);
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: expected });
  });

  it("keeps the link when the relay fails, and reads it again on the next tick", async () => {
    let answer = { status: 500, data: { error: "服务暂不可用" } } as { status: number; data: unknown };
    const env = pairing();
    env.fake.route("GET", `/v1/pairings/${pairingId}`, () => answer);
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.host.pending).not.toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: "服务暂不可用" });

    answer = { status: 200, data: pairingRecord() };
    await env.manager.tick();
    expect(env.manager.view).toMatchObject({ pending: { id: pairingId }, message: messages.confirmSite });
  });

  it("cancels an offer once it has expired", async () => {
    const env = pairing();
    await env.manager.init();
    await env.manager.tick();
    env.clock.current = start + 300_000;
    await env.manager.tick();
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: messages.offerExpired });
    expect(env.fake.relayPaths()).toEqual([`GET /v1/pairings/${pairingId}`]);
  });
});

describe("the connection state", () => {
  it("replaces an unusable stored record with fresh keys", async () => {
    const env = setup({ record: { ...pairedRecord(), keys: { ...keys, signingPrivate: {} } } as ConnectionState });
    await env.manager.init();
    expect(env.fake.commandNames()).toEqual(["connection_load", "connection_save"]);
    expect(savedRecord(env.fake).connection).toBeNull();
    expect(env.manager.view).toMatchObject({ cryptoReady: true, origin: null, pending: null });
  });

  it("shows a restored relay after a failed tick", async () => {
    const env = setup();
    let down = true;
    env.fake.route("GET", `/v1/devices/${keys.deviceId}/inbox`, () =>
      down ? { status: 502, data: {} } : { status: 200, data: { transaction: null } },
    );
    await env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.message).toBe(messages.requestFailed);
    down = false;
    await env.manager.tick();
    expect(env.manager.view.message).toBe(messages.restored);
  });

  it("disconnects at the relay and keeps keys and history", async () => {
    const env = setup({ record: pairedRecord({ lastId: deliveryId, lastRevision: 3 }) });
    env.fake.route("DELETE", `/v1/connections/${connectionId}`, () => ({ status: 200, data: {} }));
    await env.manager.init();
    await env.manager.disconnect();
    expect(savedRecord(env.fake)).toMatchObject({ connection: null, lastId: deliveryId, lastRevision: 3, keys: { deviceId: keys.deviceId } });
    expect(env.manager.view).toMatchObject({ origin: null, message: messages.disconnected, busy: false });
  });

  it("waits for a running tick before it disconnects", async () => {
    const env = setup();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    env.fake.route("GET", `/v1/devices/${keys.deviceId}/inbox`, async () => {
      await held;
      return { status: 200, data: { transaction: null } };
    });
    env.fake.route("DELETE", `/v1/connections/${connectionId}`, () => ({ status: 200, data: {} }));
    await env.manager.init();
    const ticking = env.manager.tick();
    await Promise.resolve();
    const disconnecting = env.manager.disconnect();
    for (let i = 0; i < 5; i++) await env.clock.sleep(0);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/devices/${keys.deviceId}/inbox`]);
    release();
    await Promise.all([ticking, disconnecting]);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/devices/${keys.deviceId}/inbox`, `DELETE /v1/connections/${connectionId}`]);
  });

  it("does nothing more after stop", async () => {
    const env = setup({ inbox: await delivery() });
    await env.manager.init();
    env.manager.stop();
    await env.manager.tick();
    expect(env.fake.commandNames()).toEqual(["connection_load"]);
  });
});

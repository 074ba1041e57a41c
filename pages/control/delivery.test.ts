import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { readBackupText } from "../shared/backup";
import { setLocale } from "../shared/locale";
import { enTexts, zhTexts } from "../shared/catalogue";
import {
  bundle,
  connectionId,
  delivery,
  deliveryId,
  fixture,
  openReceipt,
  otherId,
  pairedRecord,
  savedRecord,
  setup,
  start,
  useConnectionFixture,
} from "../test/connection-fixture";
import type { DisplaySetup, RelayAnswer } from "../test/fake-host";
import { deliveryMessages, pollInterval, pollLimit } from "./delivery";
import { outcomeMessages } from "./delivery-outcome";
import { bundleDigest, envelopeMessages, maxReceiptLength, verifyStoredReceipt } from "./envelope";
import type { ConnectionState, DeliveryReceipt, DeviceKeys, InboxTransaction } from "./records";

const messages = { ...deliveryMessages, ...outcomeMessages };

useConnectionFixture();
let keys: DeviceKeys;
beforeAll(() => {
  keys = fixture.keys;
});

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
      "an interrupted delivery is refused before its schedule is checked",
      async () => ({ transaction: await delivery({ bundle: brokenBundle() }), record: { lastId: deliveryId, lastReceipt: "" } }),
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

  // Only the last delivery's receipt is kept; a new one for an earlier id would
  // replace it and could call a delivery on screen failed.
  it.each<[string, Partial<ConnectionState>]>([
    ["an id in the history", { processed: [{ id: deliveryId, expiresAt: start + 1 }] }],
    ["an id whose history entry has expired", { processed: [{ id: deliveryId, expiresAt: start - 1 }] }],
  ])("%s other than the last is not answered and changes nothing", async (_, changes) => {
    const stored = pairedRecord({ ...changes, lastId: otherId, lastRevision: 2, lastReceipt: "stored.receipt.text" });
    const env = setup({ record: stored, inbox: await delivery() });
    await env.manager.init();
    await env.manager.tick();
    expect(env.receipts).toEqual([]);
    expect(env.fake.commandNames()).not.toContain("apply_snapshot");
    expect(env.fake.commandNames()).not.toContain("connection_save");
    expect(savedRecord(env.fake)).toEqual(stored);
    expect(env.manager.view.message).toBe(messages.alreadyHandled);
  });

  it("answers replays of applied deliveries only with their stored receipt", async () => {
    const secondId = "5b4a3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
    const first = await delivery();
    const second = await delivery({ id: secondId, revision: 4 });
    const env = setup({ inbox: first });
    const secondReceipts: string[] = [];
    env.fake.route("POST", `/v1/transactions/${secondId}/received`, () => ({ status: 200, data: {} }));
    env.fake.route("POST", `/v1/transactions/${secondId}/receipt`, (call) => {
      secondReceipts.push(call.body.receipt);
      return { status: 200, data: {} };
    });
    await env.manager.init();
    await env.manager.tick();
    env.inbox.transaction = second;
    await env.manager.tick();
    expect(await openReceipt(env.receipts[0])).toMatchObject({ id: deliveryId, status: "applied" });
    expect(await openReceipt(secondReceipts[0])).toMatchObject({ id: secondId, status: "applied" });

    env.inbox.transaction = first;
    await env.manager.tick();
    env.inbox.transaction = second;
    await env.manager.tick();

    expect(env.receipts).toHaveLength(1);
    expect(secondReceipts).toEqual([secondReceipts[0], secondReceipts[0]]);
    expect(savedRecord(env.fake)).toMatchObject({ lastId: secondId, lastRevision: 4, lastReceipt: secondReceipts[0] });
    expect(env.fake.commandNames().filter((name) => name === "apply_snapshot")).toHaveLength(2);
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

describe("receipt contents", () => {
  afterEach(() => setLocale("zh-CN"));

  const displays = (count: number, changes: Partial<DisplaySetup>): DisplaySetup[] =>
    Array.from({ length: count }, (_, i) => ({ id: `d${i}`, name: `屏幕 ${i}`, showsAfter: 1, ...changes }));

  // Each receipt must pass the check it meets when it is posted again, or the
  // delivery would wait behind it for good.
  it.each<[string, { displays?: DisplaySetup[]; received?: RelayAnswer }]>([
    ["a relay error of 3,000 characters", { received: { status: 500, data: { error: "中".repeat(3000) } } }],
    ["33 displays with names of 600 characters", { displays: displays(33, { name: "屏".repeat(600) }) }],
    ["32 displays failing with errors of 1,500 characters", { displays: displays(32, { name: "屏".repeat(600), error: "渲".repeat(1500) }) }],
    ["names and errors of escaped control characters", { displays: displays(32, { name: "\u0001".repeat(600), error: "\u0002".repeat(1500) }) }],
  ])("%s: the stored receipt fits its limits and is posted again after a failed post", async (_, options) => {
    const env = setup({ displays: options.displays, inbox: await delivery() });
    if (options.received) env.fake.route("POST", `/v1/transactions/${deliveryId}/received`, () => options.received!);
    let failing = true;
    env.fake.route("POST", `/v1/transactions/${deliveryId}/receipt`, (call) => {
      if (failing) return { status: 503, data: { error: "relay busy" } };
      env.receipts.push(call.body.receipt);
      return { status: 200, data: {} };
    });
    await env.manager.init();
    await env.manager.tick();
    const stored = savedRecord(env.fake).lastReceipt;
    expect(stored.length).toBeLessThanOrEqual(maxReceiptLength);
    const transaction = env.inbox.transaction!;
    const receipt = await verifyStoredReceipt(stored, fixture.website.connection, transaction);
    expect(receipt.screens.length).toBeLessThanOrEqual(32);
    expect(receipt.message.length).toBeLessThanOrEqual(1024);

    failing = false;
    await env.manager.tick();
    expect(env.receipts).toEqual([stored]);
  });

  it("keeps a long text's beginning and marks the cut", async () => {
    const env = setup({ inbox: await delivery() });
    env.fake.route("POST", `/v1/transactions/${deliveryId}/received`, () => ({ status: 500, data: { error: "\u{1f305}".repeat(600) } }));
    await env.manager.init();
    await env.manager.tick();
    const { message } = await openReceipt(env.receipts[0]);
    expect(message.length).toBeLessThanOrEqual(1024);
    expect(message.endsWith("\u2026")).toBe(true);
    // No surrogate pair is split by the cut.
    expect(message.slice(0, -1)).toBe("\u{1f305}".repeat((message.length - 1) / 2));
  });

  it.each<[string, () => Promise<{ inbox: InboxTransaction; displays?: DisplaySetup[] }>, Partial<DeliveryReceipt>]>([
    [
      "a bundle that is no backup",
      async () => ({ inbox: await delivery({ bundle: { ...bundle(), format: "other" } }) }),
      { status: "failed", message: zhTexts.backup.text5 },
    ],
    [
      "a display whose page reported an English failure",
      async () => ({ inbox: await delivery(), displays: [{ id: "d1", name: "Left", error: enTexts.backup.text5 }] }),
      { status: "failed", screens: [{ name: "Left", ready: false, error: zhTexts.backup.text5 }] },
    ],
  ])("%s gets Chinese receipt texts under the English interface", async (_, make, expected) => {
    const { inbox, displays: shown } = await make();
    const env = setup({ inbox, displays: shown });
    setLocale("en");
    await env.manager.init();
    await env.manager.tick();
    expect(await openReceipt(env.receipts[0])).toMatchObject(expected);
  });
});

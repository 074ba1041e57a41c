import { describe, expect, it } from "vitest";
import {
  applyPayloadSchema,
  deliveryReceiptSchema,
  deliveryRequest,
  disconnectedConnectionState,
  freshConnectionState,
  isUsableConnectionState,
  liveDeliveries,
  pairedConnectionState,
  pairingOffer,
  type ConnectionState,
  type DeviceKeys,
  type WebsiteConnection,
} from "./records";

type Doc = Record<string, any>;

const connectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
const deviceId = "0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c";
const deliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const digest = "a".repeat(64);

const keys = (): DeviceKeys => ({
  deviceId,
  token: "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q",
  encryptionPublic: { kty: "RSA", n: "n", e: "AQAB" },
  encryptionPrivate: { kty: "RSA", n: "n", e: "AQAB", d: "d" },
  signingPublic: { kty: "EC", crv: "P-256", x: "x", y: "y" },
  signingPrivate: { kty: "EC", crv: "P-256", x: "x", y: "y", d: "d" },
});

const website = (): WebsiteConnection => ({
  id: connectionId,
  origin: "https://plan.example",
  deviceId,
  browserPublic: { kty: "EC", crv: "P-256", x: "bx", y: "by" },
  signingPublic: { kty: "EC", crv: "P-256", x: "x", y: "y" },
  label: "kept as received",
});

const payload = (): Doc => ({
  protocol: 1,
  id: deliveryId,
  connectionId,
  deviceId,
  revision: 5,
  digest,
  issuedAt: 1_700_000_000_000,
  expiresAt: 1_700_000_600_000,
  bundle: { format: "vantrel.backup", config: { revision: 5 } },
});

const receipt = (): Doc => ({
  protocol: 1,
  id: deliveryId,
  connectionId,
  deviceId,
  revision: 5,
  digest,
  status: "partial",
  screens: [{ name: "Display 1", ready: true, error: null }],
  message: "",
  appliedAt: 1_700_000_000_001,
});

function changed(base: () => Doc, change: (d: Doc) => void): Doc {
  const d = base();
  change(d);
  return d;
}

describe("apply payload schema", () => {
  it("answers the members in schema order and drops the others", () => {
    const parsed = applyPayloadSchema.parse({ extra: true, ...payload(), note: "dropped" });
    expect(Object.keys(parsed)).toEqual([
      "protocol",
      "id",
      "connectionId",
      "deviceId",
      "revision",
      "digest",
      "issuedAt",
      "expiresAt",
      "bundle",
    ]);
    expect(parsed.bundle).toEqual(payload().bundle);
  });

  it.each<[string, (d: Doc) => void, boolean]>([
    ["revision 0", (d) => (d.revision = 0), true],
    ["revision 2^53 - 1", (d) => (d.revision = Number.MAX_SAFE_INTEGER), true],
    ["revision 2^53", (d) => (d.revision = 2 ** 53), false],
    ["revision -1", (d) => (d.revision = -1), false],
    ["revision 1.5", (d) => (d.revision = 1.5), false],
    ["revision as text", (d) => (d.revision = "5"), false],
    ["protocol 2", (d) => (d.protocol = 2), false],
    ["upper-case UUID", (d) => (d.id = deliveryId.toUpperCase()), true],
    ["nil UUID", (d) => (d.id = "00000000-0000-0000-0000-000000000000"), true],
    ["all-f UUID", (d) => (d.id = "ffffffff-ffff-ffff-ffff-ffffffffffff"), true],
    ["UUID version 0", (d) => (d.id = "9a8b7c6d-5e4f-0a3b-8c2d-1e0f9a8b7c6d"), false],
    ["UUID variant c", (d) => (d.id = "9a8b7c6d-5e4f-4a3b-cc2d-1e0f9a8b7c6d"), false],
    ["braced UUID", (d) => (d.id = `{${deliveryId}}`), false],
    ["upper-case digest", (d) => (d.digest = "A".repeat(64)), false],
    ["digest of 63", (d) => (d.digest = "a".repeat(63)), false],
    ["bundle an array", (d) => (d.bundle = []), false],
    ["bundle null", (d) => (d.bundle = null), false],
    ["no bundle", (d) => delete d.bundle, false],
  ])("%s", (_, change, accepted) => {
    expect(applyPayloadSchema.safeParse(changed(payload, change)).success).toBe(accepted);
  });
});

describe("delivery receipt schema", () => {
  const screen = (name: string, error: string | null = null) => ({ name, ready: false, error });
  it.each<[string, (d: Doc) => void, boolean]>([
    ["32 screens", (d) => (d.screens = Array.from({ length: 32 }, (_, i) => screen(`${i}`))), true],
    ["33 screens", (d) => (d.screens = Array.from({ length: 33 }, (_, i) => screen(`${i}`))), false],
    ["no screens", (d) => (d.screens = []), true],
    // Astral characters count two units each.
    ["name of 512 units", (d) => (d.screens = [screen("😀".repeat(256))]), true],
    ["name of 513 units", (d) => (d.screens = [screen("😀".repeat(256) + "x")]), false],
    ["error of 1024 units", (d) => (d.screens = [screen("a", "e".repeat(1024))]), true],
    ["error of 1025 units", (d) => (d.screens = [screen("a", "e".repeat(1025))]), false],
    ["error of 1026 units in 513 characters", (d) => (d.screens = [screen("a", "😀".repeat(513))]), false],
    ["error missing", (d) => (d.screens = [{ name: "a", ready: true }]), false],
    ["message of 1024 units", (d) => (d.message = "m".repeat(1024)), true],
    ["message of 1025 units", (d) => (d.message = "m".repeat(1025)), false],
    ["message of 1024 units in 512 characters", (d) => (d.message = "😀".repeat(512)), true],
    ["status failed", (d) => (d.status = "failed"), true],
    ["status unknown", (d) => (d.status = "done"), false],
    ["appliedAt fraction", (d) => (d.appliedAt = 1.5), false],
    ["ready as text", (d) => (d.screens = [{ name: "a", ready: "true", error: null }]), false],
  ])("%s", (_, change, accepted) => {
    expect(deliveryReceiptSchema.safeParse(changed(receipt, change)).success).toBe(accepted);
  });

  it("answers the members in receipt order", () => {
    expect(Object.keys(deliveryReceiptSchema.parse({ extra: 1, ...receipt() }))).toEqual(Object.keys(receipt()));
  });
});

describe("connection record", () => {
  it("a fresh record is exactly keys, no connection and nothing taken in", () => {
    expect(JSON.stringify(freshConnectionState(keys()))).toBe(
      JSON.stringify({ keys: keys(), connection: null, lastRevision: -1, lastDigest: "", lastId: "", lastReceipt: "" }),
    );
  });

  it.each<[string, (k: Doc) => void, boolean]>([
    ["complete keys", () => {}, true],
    ["no signing key", (k) => delete k.signingPrivate, false],
    ["empty token", (k) => (k.token = ""), false],
    ["empty device id", (k) => (k.deviceId = ""), false],
    ["empty private key", (k) => (k.encryptionPrivate = {}), false],
    ["sealed form left by another account", (k) => (k.signingPrivate = null), false],
    ["public keys missing", (k) => (delete k.signingPublic, delete k.encryptionPublic), true],
  ])("usable with %s: %s", (_, change, usable) => {
    const record: Doc = freshConnectionState(keys());
    change(record.keys);
    expect(isUsableConnectionState(record)).toBe(usable);
  });

  it.each([null, undefined, 5, "record", {}, { keys: null }])("%j is not usable", (value) => {
    expect(isUsableConnectionState(value)).toBe(false);
  });

  it("pairing keeps the keys and starts a new history; disconnecting keeps everything but the website", () => {
    const before: ConnectionState = {
      ...freshConnectionState(keys()),
      lastRevision: 9,
      lastDigest: digest,
      lastId: deliveryId,
      lastReceipt: "a.b.c",
      processed: [{ id: deliveryId, expiresAt: 10 }],
      pendingPair: { id: "X", claimToken: "t", protocol: 1, expiresAt: 5, origin: "o", browserPublic: {} },
    };
    const paired = pairedConnectionState(before, website());
    expect(paired).toEqual({
      keys: keys(),
      connection: website(),
      lastRevision: -1,
      lastDigest: "",
      lastId: "",
      lastReceipt: "",
      processed: [],
      pendingPair: null,
    });
    const record = { ...paired, processed: [{ id: deliveryId, expiresAt: 10 }] };
    expect(disconnectedConnectionState(record)).toEqual({ ...record, connection: null });
    expect(before.connection).toBeNull();
  });

  it("an entry expiring now no longer counts; a record never paired has none", () => {
    const processed = [
      { id: "a", expiresAt: 100 },
      { id: "b", expiresAt: 101 },
      { id: "c", expiresAt: 99 },
    ];
    expect(liveDeliveries({ processed }, 100)).toEqual([{ id: "b", expiresAt: 101 }]);
    expect(liveDeliveries(freshConnectionState(keys()), 0)).toEqual([]);
  });
});

describe("pairing and delivery records", () => {
  it("an offer is the link's request with the relay's members laid over it", () => {
    const pending = { id: "6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D", claimToken: "c".repeat(43) };
    const offer = pairingOffer(pending, {
      protocol: 1,
      expiresAt: 2000,
      origin: "https://plan.example",
      browserPublic: { kty: "EC" },
      claimToken: "relay's",
    });
    expect(offer.id).toBe(pending.id);
    expect(offer.claimToken).toBe("relay's");
    expect(offer.origin).toBe("https://plan.example");
  });

  it("a delivery request is written in its member order", () => {
    const transaction = { id: deliveryId, connectionId: "other", deviceId, revision: 5, digest, jwe: "x.y.z.w.v" };
    expect(JSON.stringify(deliveryRequest(transaction, website(), 1_700_000_600_000))).toBe(
      `{"id":"${deliveryId}","connectionId":"${connectionId}","revision":5,"digest":"${digest}","expiresAt":1700000600000}`,
    );
  });
});

import { createHash } from "node:crypto";
import { base64url, CompactEncrypt, compactVerify, generateKeyPair, importJWK, type JWK } from "jose";
import { beforeAll, describe, expect, it } from "vitest";
import { pairedWebsite, sign, signingPair, encrypt } from "../test/website";
import {
  bundleDigest,
  contentKeyFrom,
  decryptCompact,
  envelopeMessages as messages,
  maxEnvelopeLength,
  maxReceiptLength,
  openApplyEnvelope,
  openPairingChallenge,
  serializeJson,
  signPairingProof,
  signReceipt,
  verifyStoredReceipt,
} from "./envelope";
import { createDeviceKeys } from "./keys";
import type { DeliveryReceipt, DeviceKeys, InboxTransaction, WebsiteConnection } from "./records";

type Doc = Record<string, any>;
type Refusal = { message: string } | { code: string } | { name: string };

const connectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
const deliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const otherId = "1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const now = 1_700_000_000_000;

const sha256Hex = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

const bundle = (): Doc => ({
  format: "vantrel.backup",
  schemaVersion: 1,
  appVersion: "1.4.0",
  exportedAt: "2023-11-14T22:13:20.000Z",
  config: { revision: 5, title: "Matin \u00e9t\u00e9 \u{1f305}", items: [{ id: "a", startMinute: 480 }] },
  assets: [],
});

// The website's digest: its own JSON text of the four covered members.
const digestOf = (doc: Doc) =>
  sha256Hex(JSON.stringify({ format: doc.format, schemaVersion: doc.schemaVersion, config: doc.config, assets: doc.assets }));

const decodeSegment = (token: string, index: number) => new TextDecoder().decode(base64url.decode(token.split(".")[index]));

describe("serializeJson", () => {
  it.each<[string, unknown, string]>([
    ["members in insertion order, undefined left out", { b: 1, a: [1, "x", null], c: undefined }, '{"b":1,"a":[1,"x",null]}'],
    ["only the required escapes", '"\\\b\t\n\f\r\u0001\u001f/\u2028\u00e9\u{1f305}', '"\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\u2028\u00e9\u{1f305}"'],
    ["unpaired surrogates as lower-case escapes", "a\ud83db\udf05", '"a\\ud83db\\udf05"'],
    ["integers without a fraction", [5.0, -3, 2 ** 53 - 1], "[5,-3,9007199254740991]"],
    ["shortest round-trip decimals", [0.1 + 0.2, 1.5e-6, 0.000001], "[0.30000000000000004,0.0000015,0.000001]"],
    ["exponents only from 10^21 and below 10^-6", [1e20, 1e21, 1e-7], "[100000000000000000000,1e+21,1e-7]"],
  ])("%s", (_, value, text) => {
    expect(serializeJson(value)).toBe(text);
  });
});

describe("bundleDigest", () => {
  it("hashes format, schemaVersion, config and assets in that order", async () => {
    const text = '{"format":"vantrel.backup","schemaVersion":1,"config":{"revision":5,"title":"Matin \u00e9t\u00e9 \u{1f305}","items":[{"id":"a","startMinute":480}]},"assets":[]}';
    expect(await bundleDigest(bundle())).toBe(sha256Hex(text));
  });

  it("does not cover appVersion or exportedAt", async () => {
    const changed = { ...bundle(), appVersion: "9.9.9", exportedAt: "2030-01-01T00:00:00.000Z" };
    expect(await bundleDigest(changed)).toBe(await bundleDigest(bundle()));
  });

  it("changes when members inside config are re-ordered", async () => {
    const { revision, title, items } = bundle().config;
    const reordered = { ...bundle(), config: { title, revision, items } };
    expect(await bundleDigest(reordered)).not.toBe(await bundleDigest(bundle()));
  });

  it("leaves out a missing assets member", async () => {
    const { assets: _, ...withoutAssets } = bundle();
    const text = JSON.stringify({ format: "vantrel.backup", schemaVersion: 1, config: bundle().config });
    expect(await bundleDigest(withoutAssets)).toBe(sha256Hex(text));
  });
});

let keys: DeviceKeys;
let website: Awaited<ReturnType<typeof pairedWebsite>>;
let stranger: { rsaPublic: JsonWebKey; es256: CryptoKey; es384: CryptoKey };

beforeAll(async () => {
  keys = await createDeviceKeys();
  website = await pairedWebsite(keys, connectionId);
  const [rsa, es256, es384] = await Promise.all([
    generateKeyPair("RSA-OAEP-256", { extractable: true }),
    signingPair("ES256"),
    signingPair("ES384"),
  ]);
  stranger = {
    rsaPublic: (await crypto.subtle.exportKey("jwk", rsa.publicKey)) as JsonWebKey,
    es256: es256.privateKey,
    es384: es384.privateKey,
  };
});

function applyPayload(changes: Doc = {}): Doc {
  const doc = bundle();
  const issuedAt = changes.issuedAt ?? now - 1_000;
  return {
    protocol: 1,
    id: deliveryId,
    connectionId,
    deviceId: keys.deviceId,
    revision: 5,
    digest: digestOf(doc),
    issuedAt,
    expiresAt: issuedAt + 600_000,
    bundle: doc,
    ...changes,
  };
}

// Chromium's RSA-OAEP keeps a content key's leading zeros, so the engine that
// drops them is stood in for by an unwrap that answers chosen bytes.
describe("content keys the engine answers short", () => {
  const text = "Ouvert \u{1f305}";
  const header = { alg: "RSA-OAEP-256", enc: "A256GCM", typ: "vantrel-apply+jwe" };
  const contentKey = (leadingZeros: number) => {
    const key = crypto.getRandomValues(new Uint8Array(32));
    key.fill(0, 0, leadingZeros);
    if (key[leadingZeros] === 0) key[leadingZeros] = 1;
    return key;
  };
  const sealedWith = async (cek: Uint8Array) =>
    new CompactEncrypt(new TextEncoder().encode(text))
      .setProtectedHeader(header)
      .setContentEncryptionKey(cek)
      .encrypt(await importJWK(keys.encryptionPublic as JWK, "RSA-OAEP-256"));
  const answering = (bytes: Uint8Array) => async () => bytes;

  it.each([
    ["one leading zero dropped", 1, 1],
    ["three leading zeros dropped", 3, 3],
    ["nothing dropped", 1, 0],
  ])("opens the envelope with %s", async (_, zeros, dropped) => {
    const cek = contentKey(zeros);
    const { plaintext, protectedHeader } = await decryptCompact(await sealedWith(cek), answering(cek.slice(dropped)));
    expect(new TextDecoder().decode(plaintext)).toBe(text);
    expect(protectedHeader).toEqual(header);
  });

  it.each([
    ["a key one byte too long", (cek: Uint8Array) => Uint8Array.of(0, ...cek)],
    ["a short key whose dropped byte was not zero", (cek: Uint8Array) => cek.slice(1)],
    ["no key at all", () => new Uint8Array(0)],
    ["an unwrap that fails", () => { throw new DOMException("The operation failed for an operation-specific reason", "OperationError"); }],
  ])("refuses %s as a failed decryption", async (_, answer) => {
    const cek = contentKey(0);
    await expect(decryptCompact(await sealedWith(cek), async () => answer(cek))).rejects.toMatchObject({
      code: "ERR_JWE_DECRYPTION_FAILED",
      message: "decryption operation failed",
    });
  });

  it("pads only what is short", () => {
    expect(contentKeyFrom(Uint8Array.of(7, 8))).toEqual(Uint8Array.of(...new Array(30).fill(0), 7, 8));
    const full = crypto.getRandomValues(new Uint8Array(32));
    expect(contentKeyFrom(full)).toEqual(full);
    expect(contentKeyFrom(new Uint8Array(33))).toBeUndefined();
  });

  it.each<[string, (parts: string[]) => void, Refusal]>([
    ["an iv of 16 bytes", (parts) => { parts[2] = base64url.encode(new Uint8Array(16)); }, { code: "ERR_JWE_INVALID" }],
    ["a tag of 12 bytes", (parts) => { parts[4] = base64url.encode(new Uint8Array(12)); }, { code: "ERR_JWE_INVALID" }],
    ["no encrypted key", (parts) => { parts[1] = ""; }, { code: "ERR_JWE_INVALID" }],
    ["a header that is not JSON", (parts) => { parts[0] = base64url.encode("{alg:"); }, { code: "ERR_JWE_INVALID" }],
    ["a critical extension", (parts) => { parts[0] = base64url.encode(JSON.stringify({ ...header, crit: ["x"], x: 1 })); }, { code: "ERR_JOSE_NOT_SUPPORTED" }],
    ["a sixth part", (parts) => { parts.push("AA"); }, { code: "ERR_JWE_INVALID" }],
  ])("refuses %s before unwrapping", async (_, change, refusal) => {
    const parts = (await sealedWith(contentKey(0))).split(".");
    change(parts);
    let unwrapped = false;
    await expect(decryptCompact(parts.join("."), async () => { unwrapped = true; return new Uint8Array(32); })).rejects.toMatchObject(refusal);
    expect(unwrapped).toBe(false);
  });
});

describe("openApplyEnvelope", () => {
  it("opens the website's envelope and answers the payload in schema order without extra members", async () => {
    const sent = applyPayload();
    const jwe = await website.applyEnvelope({ note: "dropped", bundle: sent.bundle, ...sent });
    const opened = await openApplyEnvelope(jwe, keys, website.connection, now);
    expect(Object.keys(opened)).toEqual(["protocol", "id", "connectionId", "deviceId", "revision", "digest", "issuedAt", "expiresAt", "bundle"]);
    expect(opened).toEqual(sent);
  });

  it.each<[string, Doc]>([
    ["issuedAt exactly 30 s ahead", { issuedAt: now + 30_000 }],
    ["expiresAt one millisecond ahead", { issuedAt: now - 599_999 }],
  ])("accepts %s", async (_, changes) => {
    const jwe = await website.applyEnvelope(applyPayload(changes));
    await expect(openApplyEnvelope(jwe, keys, website.connection, now)).resolves.toMatchObject(changes);
  });

  // A website that keeps members in the order it wrote them, integer-like
  // names included, and signs that very text.
  describe("a bundle with integer-like member names", () => {
    const config = '{"revision":5,"title":"t","items":[],"slots":{"b":1,"10":2,"2":3}}';
    const reordered = '{"revision":5,"title":"t","items":[],"slots":{"2":3,"10":2,"b":1}}';
    const covered = (configText: string) => `{"format":"vantrel.backup","schemaVersion":1,"config":${configText},"assets":[]}`;

    async function sealed(digest: string): Promise<string> {
      const bundleText = `{"format":"vantrel.backup","schemaVersion":1,"appVersion":"1.4.0","config":${config},"assets":[]}`;
      const issuedAt = now - 1_000;
      const payload =
        `{"protocol":1,"id":"${deliveryId}","connectionId":"${connectionId}","deviceId":"${keys.deviceId}","revision":5,` +
        `"digest":"${digest}","issuedAt":${issuedAt},"expiresAt":${issuedAt + 600_000},"bundle":${bundleText}}`;
      const statement = await sign(payload, website.browser.privateKey, { alg: "ES256", typ: "vantrel-apply+jws" });
      return encrypt(statement, keys.encryptionPublic, { alg: "RSA-OAEP-256", enc: "A256GCM", typ: "vantrel-apply+jwe" });
    }

    it("is accepted with the digest over the order written", async () => {
      const digest = sha256Hex(covered(config));
      await expect(openApplyEnvelope(await sealed(digest), keys, website.connection, now)).resolves.toMatchObject({ digest });
    });

    it("is refused with a digest over the members re-ordered", async () => {
      const digest = sha256Hex(covered(reordered));
      await expect(openApplyEnvelope(await sealed(digest), keys, website.connection, now)).rejects.toMatchObject({ message: messages.digestMismatch });
    });
  });

  const foreignConnection = (changes: Partial<WebsiteConnection>) => () => ({ ...website.connection, ...changes });

  const cases: {
    name: string;
    envelope: () => Promise<string>;
    connection?: () => WebsiteConnection;
    refusal: Refusal;
  }[] = [
    { name: "an envelope over the size cap", envelope: async () => "e".repeat(maxEnvelopeLength + 1), refusal: { message: messages.envelopeTooLarge } },
    { name: "a malformed envelope at the size cap", envelope: async () => "e".repeat(maxEnvelopeLength), refusal: { code: "ERR_JWE_INVALID" } },
    { name: "key wrapping other than RSA-OAEP-256", envelope: () => website.applyEnvelope(applyPayload(), { envelope: { alg: "RSA-OAEP" } }), refusal: { code: "ERR_JOSE_ALG_NOT_ALLOWED" } },
    { name: "content encryption other than A256GCM", envelope: () => website.applyEnvelope(applyPayload(), { envelope: { enc: "A128GCM" } }), refusal: { code: "ERR_JOSE_ALG_NOT_ALLOWED" } },
    { name: "a compressed envelope", envelope: () => website.applyEnvelope(applyPayload(), { envelope: { zip: "DEF" } }), refusal: { code: "ERR_JOSE_NOT_SUPPORTED" } },
    { name: "an envelope encrypted to another key", envelope: () => website.applyEnvelope(applyPayload(), { recipient: stranger.rsaPublic }), refusal: { code: "ERR_JWE_DECRYPTION_FAILED" } },
    {
      name: "a tampered ciphertext",
      envelope: async () => {
        const parts = (await website.applyEnvelope(applyPayload())).split(".");
        parts[3] = (parts[3][0] === "A" ? "B" : "A") + parts[3].slice(1);
        return parts.join(".");
      },
      refusal: { code: "ERR_JWE_DECRYPTION_FAILED" },
    },
    {
      name: "a protected header rewritten after encryption",
      envelope: async () => {
        const parts = (await website.applyEnvelope(applyPayload(), { envelope: { typ: "vantrel-proof+jwe" } })).split(".");
        parts[0] = base64url.encode(JSON.stringify({ alg: "RSA-OAEP-256", enc: "A256GCM", typ: "vantrel-apply+jwe" }));
        return parts.join(".");
      },
      refusal: { code: "ERR_JWE_DECRYPTION_FAILED" },
    },
    { name: "an envelope of another type", envelope: () => website.applyEnvelope(applyPayload(), { envelope: { typ: "vantrel-proof+jwe" } }), refusal: { message: messages.unsupportedProtocol } },
    { name: "an envelope without a type", envelope: () => website.applyEnvelope(applyPayload(), { envelope: { typ: undefined } }), refusal: { message: messages.unsupportedProtocol } },
    { name: "a statement signed with ES384", envelope: () => website.applyEnvelope(applyPayload(), { signer: stranger.es384, statement: { alg: "ES384" } }), refusal: { code: "ERR_JOSE_ALG_NOT_ALLOWED" } },
    {
      name: "an unsigned statement",
      envelope: () => {
        const header = base64url.encode(JSON.stringify({ alg: "none", typ: "vantrel-apply+jws" }));
        const statement = `${header}.${base64url.encode(JSON.stringify(applyPayload()))}.`;
        return encrypt(statement, keys.encryptionPublic, { alg: "RSA-OAEP-256", enc: "A256GCM", typ: "vantrel-apply+jwe" });
      },
      refusal: { code: "ERR_JOSE_ALG_NOT_ALLOWED" },
    },
    { name: "a statement signed by another browser", envelope: () => website.applyEnvelope(applyPayload(), { signer: stranger.es256 }), refusal: { code: "ERR_JWS_SIGNATURE_VERIFICATION_FAILED" } },
    { name: "a statement of another type", envelope: () => website.applyEnvelope(applyPayload(), { statement: { typ: "vantrel-receipt+jws" } }), refusal: { message: messages.unsupportedType } },
    { name: "a statement without a type", envelope: () => website.applyEnvelope(applyPayload(), { statement: { typ: undefined } }), refusal: { message: messages.unsupportedType } },
    { name: "another protocol", envelope: () => website.applyEnvelope(applyPayload({ protocol: 2 })), refusal: { name: "$ZodError" } },
    { name: "an upper-case digest", envelope: () => website.applyEnvelope(applyPayload({ digest: digestOf(bundle()).toUpperCase() })), refusal: { name: "$ZodError" } },
    { name: "another device", envelope: () => website.applyEnvelope(applyPayload({ deviceId: otherId })), refusal: { message: messages.foreignDelivery } },
    { name: "a connection registered for another device", envelope: () => website.applyEnvelope(applyPayload()), connection: foreignConnection({ deviceId: otherId }), refusal: { message: messages.foreignDelivery } },
    { name: "another connection", envelope: () => website.applyEnvelope(applyPayload({ connectionId: otherId })), refusal: { message: messages.foreignDelivery } },
    { name: "an expired delivery of another device", envelope: () => website.applyEnvelope(applyPayload({ deviceId: otherId, issuedAt: now - 700_000 })), refusal: { message: messages.foreignDelivery } },
    { name: "expiresAt exactly now", envelope: () => website.applyEnvelope(applyPayload({ issuedAt: now - 600_000 })), refusal: { message: messages.validityWindow } },
    { name: "issuedAt 30 s and 1 ms ahead", envelope: () => website.applyEnvelope(applyPayload({ issuedAt: now + 30_001 })), refusal: { message: messages.validityWindow } },
    { name: "a window of 600001 ms", envelope: () => website.applyEnvelope(applyPayload({ expiresAt: now - 1_000 + 600_001 })), refusal: { message: messages.validityWindow } },
    { name: "a window of 599999 ms", envelope: () => website.applyEnvelope(applyPayload({ expiresAt: now - 1_000 + 599_999 })), refusal: { message: messages.validityWindow } },
    { name: "an expired delivery with a wrong digest", envelope: () => website.applyEnvelope(applyPayload({ issuedAt: now - 700_000, digest: "0".repeat(64) })), refusal: { message: messages.validityWindow } },
    { name: "a wrong digest", envelope: () => website.applyEnvelope(applyPayload({ digest: "0".repeat(64) })), refusal: { message: messages.digestMismatch } },
    {
      name: "a bundle revision other than the payload's, with a matching digest",
      envelope: () => {
        const doc = { ...bundle(), config: { ...bundle().config, revision: 6 } };
        return website.applyEnvelope(applyPayload({ bundle: doc, digest: digestOf(doc) }));
      },
      refusal: { message: messages.digestMismatch },
    },
    {
      name: "a revision given as text in the bundle",
      envelope: () => {
        const doc = { ...bundle(), config: { ...bundle().config, revision: "5" } };
        return website.applyEnvelope(applyPayload({ bundle: doc, digest: digestOf(doc) }));
      },
      refusal: { message: messages.digestMismatch },
    },
    {
      name: "a bundle without config",
      envelope: () => {
        const { config: _, ...doc } = bundle();
        return website.applyEnvelope(applyPayload({ bundle: doc, digest: digestOf(doc) }));
      },
      refusal: { message: messages.digestMismatch },
    },
  ];

  it.each(cases)("refuses $name", async ({ envelope, connection, refusal }) => {
    const jwe = await envelope();
    await expect(openApplyEnvelope(jwe, keys, connection?.() ?? website.connection, now)).rejects.toMatchObject(refusal);
  });
});

describe("receipts", () => {
  const receipt = (changes: Partial<DeliveryReceipt> = {}): DeliveryReceipt => ({
    protocol: 1,
    id: deliveryId,
    connectionId,
    deviceId: keys.deviceId,
    revision: 5,
    digest: digestOf(bundle()),
    status: "applied",
    screens: [
      { name: "DELL U2720Q", ready: true, error: null },
      { name: "Built-in \u{1f5a5}", ready: true, error: "" },
    ],
    message: "\u5df2\u5e94\u7528",
    appliedAt: now,
    ...changes,
  });

  const transaction = (changes: Partial<InboxTransaction> = {}): InboxTransaction => ({
    id: deliveryId,
    connectionId,
    deviceId: keys.deviceId,
    revision: 5,
    digest: digestOf(bundle()),
    jwe: "",
    ...changes,
  });

  it("signs with exactly alg and typ, over the receipt's own JSON text, verifiable by the website", async () => {
    const jws = await signReceipt(receipt(), keys);
    expect(decodeSegment(jws, 0)).toBe('{"alg":"ES256","typ":"vantrel-receipt+jws"}');
    const key = await importJWK(website.connection.signingPublic as JWK, "ES256");
    const { payload } = await compactVerify(jws, key, { algorithms: ["ES256"] });
    expect(new TextDecoder().decode(payload)).toBe(JSON.stringify(receipt()));
    expect(base64url.decode(jws.split(".")[2])).toHaveLength(64);
  });

  it.each<[string, Partial<DeliveryReceipt>]>([
    ["an applied receipt with every screen ready", {}],
    ["a partial receipt without screens", { status: "partial", screens: [] }],
    ["a failed receipt with a failed screen", { status: "failed", screens: [{ name: "HDMI-1", ready: false, error: "x" }] }],
  ])("passes %s", async (_, changes) => {
    const jws = await signReceipt(receipt(changes), keys);
    await expect(verifyStoredReceipt(jws, website.connection, transaction())).resolves.toEqual(receipt(changes));
  });

  // Signed with the device's key by hand, for contents signReceipt would not make.
  const signed = (content: () => string | Uint8Array, typ = "vantrel-receipt+jws") => async () =>
    sign(content(), (await importJWK(keys.signingPrivate as JWK, "ES256")) as CryptoKey, { alg: "ES256", typ });

  const cases: {
    name: string;
    receipt: () => Promise<string>;
    transaction?: Partial<InboxTransaction>;
    connection?: Partial<WebsiteConnection>;
    refusal: Refusal;
  }[] = [
    { name: "a receipt over the size cap", receipt: async () => "r".repeat(maxReceiptLength + 1), refusal: { message: messages.receiptTooLarge } },
    { name: "a receipt of another type", receipt: signed(() => JSON.stringify(receipt()), "vantrel-proof+jws"), refusal: { message: messages.unsupportedType } },
    { name: "a receipt signed by another key", receipt: async () => sign(JSON.stringify(receipt()), stranger.es256, { alg: "ES256", typ: "vantrel-receipt+jws" }), refusal: { code: "ERR_JWS_SIGNATURE_VERIFICATION_FAILED" } },
    { name: "a payload that is not UTF-8", receipt: signed(() => Uint8Array.of(0x7b, 0xff, 0x7d)), refusal: { name: "TypeError" } },
    { name: "more than 32 screens", receipt: () => signReceipt(receipt({ screens: Array(33).fill({ name: "s", ready: true, error: null }) }), keys), refusal: { name: "$ZodError" } },
    { name: "a message over 1024 units", receipt: () => signReceipt(receipt({ message: "\u{1f305}".repeat(513) }), keys), refusal: { name: "$ZodError" } },
    { name: "another transaction", receipt: () => signReceipt(receipt(), keys), transaction: { id: otherId }, refusal: { message: messages.foreignReceipt } },
    { name: "another revision", receipt: () => signReceipt(receipt(), keys), transaction: { revision: 6 }, refusal: { message: messages.foreignReceipt } },
    { name: "another digest", receipt: () => signReceipt(receipt(), keys), transaction: { digest: "0".repeat(64) }, refusal: { message: messages.foreignReceipt } },
    { name: "another connection", receipt: () => signReceipt(receipt({ connectionId: otherId }), keys), refusal: { message: messages.foreignReceipt } },
    { name: "another device", receipt: () => signReceipt(receipt(), keys), connection: { deviceId: otherId }, refusal: { message: messages.foreignReceipt } },
    { name: "an applied receipt without screens", receipt: () => signReceipt(receipt({ screens: [] }), keys), refusal: { message: messages.unconfirmedScreens } },
    { name: "an applied receipt with a screen not ready", receipt: () => signReceipt(receipt({ screens: [{ name: "a", ready: true, error: null }, { name: "b", ready: false, error: null }] }), keys), refusal: { message: messages.unconfirmedScreens } },
    { name: "an applied receipt with a screen error", receipt: () => signReceipt(receipt({ screens: [{ name: "a", ready: true, error: "lost" }] }), keys), refusal: { message: messages.unconfirmedScreens } },
  ];

  it.each(cases)("refuses $name", async ({ receipt: make, transaction: txChanges, connection: connChanges, refusal }) => {
    const jws = await make();
    await expect(verifyStoredReceipt(jws, { ...website.connection, ...connChanges }, transaction(txChanges))).rejects.toMatchObject(refusal);
  });
});

describe("pairing", () => {
  const challengeText = () =>
    JSON.stringify({
      id: otherId,
      deviceId: keys.deviceId,
      origin: "https://plan.example",
      browserThumbprint: "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs",
      nonce: { z: 1, a: [0.5, "\u00e9"] },
    });

  it("opens the challenge and signs the whole object back in the order received", async () => {
    const challenge = await openPairingChallenge(await website.pairingChallenge(challengeText()), keys);
    expect(challenge).toEqual(JSON.parse(challengeText()));
    const proof = await signPairingProof(challenge, keys);
    expect(decodeSegment(proof, 0)).toBe('{"alg":"ES256","typ":"vantrel-proof+jws"}');
    const key = await importJWK(keys.signingPublic as JWK, "ES256");
    const { payload } = await compactVerify(proof, key, { algorithms: ["ES256"] });
    expect(new TextDecoder().decode(payload)).toBe(challengeText());
  });

  it.each<[string, () => Promise<string>, Refusal]>([
    ["a challenge of another type", () => website.pairingChallenge(challengeText(), { typ: "vantrel-apply+jwe" }), { message: messages.challengeType }],
    ["a challenge without a type", () => website.pairingChallenge(challengeText(), { typ: undefined }), { message: messages.challengeType }],
    ["key wrapping other than RSA-OAEP-256", () => website.pairingChallenge(challengeText(), { alg: "RSA-OAEP" }), { code: "ERR_JOSE_ALG_NOT_ALLOWED" }],
    ["content encryption other than A256GCM", () => website.pairingChallenge(challengeText(), { enc: "A192GCM" }), { code: "ERR_JOSE_ALG_NOT_ALLOWED" }],
    ["a compressed challenge", () => website.pairingChallenge(challengeText(), { zip: "DEF" }), { code: "ERR_JOSE_NOT_SUPPORTED" }],
    ["a plaintext that is not UTF-8", () => website.pairingChallenge(Uint8Array.of(0x22, 0xc3, 0x28, 0x22)), { name: "TypeError" }],
    ["a plaintext that is not JSON", () => website.pairingChallenge("{id:"), { name: "SyntaxError" }],
  ])("refuses %s", async (_, challenge, refusal) => {
    await expect(openPairingChallenge(await challenge(), keys)).rejects.toMatchObject(refusal);
  });
});

// The website's side of the road: the paired browser makes pairing offers at
// the relay, builds deliveries (a schedule snapshot signed with the
// browser's key, encrypted to the device's key, with the digest over the
// bundle) and checks the device's signed receipts.
//
// Written from the protocol alone, with jose and node's crypto: it shares no
// code with the control page's envelope module, so a mistake in either shows
// up as a disagreement between the two.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { performance } from "node:perf_hooks";
import { CompactEncrypt, CompactSign, compactVerify, exportJWK, generateKeyPair, importJWK } from "./jose.mjs";

export const deliveryLifetime = 600_000;
export const maxEnvelopeCharacters = 25_165_824;
const receiptHeader = '{"alg":"ES256","typ":"vantrel-receipt+jws"}';
const receiptMembers = ["protocol", "id", "connectionId", "deviceId", "revision", "digest", "status", "screens",
  "message", "appliedAt"];

// JSON.stringify writes what the protocol's serialiser writes: no white
// space, members in insertion order, undefined members left out, only the
// escapes JSON needs (lone surrogates as lower-case \uXXXX) and numbers as
// their shortest round-trip text.
export function serialize(value) {
  return JSON.stringify(value);
}

export function bundleDigest(bundle) {
  const covered = { format: bundle.format, schemaVersion: bundle.schemaVersion, config: bundle.config,
    assets: bundle.assets };
  return createHash("sha256").update(serialize(covered), "utf8").digest("hex");
}

function flipCharacter(text, index) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const at = alphabet.indexOf(text[index]);
  return text.slice(0, index) + alphabet[(at + 1) % alphabet.length] + text.slice(index + 1);
}

// Changes one character in the middle of a compact serialisation's part, so
// the bytes it stands for change.
function tamperPart(compact, partIndex) {
  const parts = compact.split(".");
  parts[partIndex] = flipCharacter(parts[partIndex], Math.floor(parts[partIndex].length / 2));
  return parts.join(".");
}

// A content key for A256GCM whose first byte is zero exactly when asked.
export function contentKey(leadingZero = false) {
  const key = randomBytes(32);
  if (leadingZero) key[0] = 0;
  else while (key[0] === 0) key[0] = randomBytes(1)[0];
  return key;
}

export class ReceiptRefusal extends Error {}

function check(condition, message) {
  if (!condition) throw new ReceiptRefusal(message);
}

function isInteger(value, min = 0, max = Number.MAX_SAFE_INTEGER) {
  return Number.isSafeInteger(value) && value >= min && value <= max;
}

export class WebsiteSimulator {
  constructor({ relay, origin = "https://plan.korvane.test", clock = () => Date.now() }) {
    this.relay = relay;
    this.origin = origin;
    this.clock = clock;
    this.browser = null;
    this.offers = [];
    // One entry per receipt the relay took: { transactionId, receipt, at,
    // payload } when it verified, { ..., error } when it did not.
    this.receipts = [];
    this.deliveries = new Map();
    relay.onReceipt((entry, receipt, at) => this.#takeReceipt(entry, receipt, at));
  }

  async init() {
    const { publicKey, privateKey } = await generateKeyPair("ES256", { extractable: true });
    this.browser = { publicJwk: await exportJWK(publicKey), privateKey };
    const other = await generateKeyPair("ES256", { extractable: true });
    this.stranger = { publicJwk: await exportJWK(other.publicKey), privateKey: other.privateKey };
    return this;
  }

  // A pairing offer at the relay and the link the website opens for it.
  offer({ lifetimeMs = 600_000, protocol = 1, scheme = "korvane-desktop" } = {}) {
    const id = randomUUID();
    const claimToken = randomBytes(32).toString("base64url");
    const expiresAt = this.clock() + lifetimeMs;
    this.relay.addPairing({ id, claimToken, protocol, expiresAt, origin: this.origin, browserPublic: this.browser.publicJwk });
    const offer = { id, claimToken, expiresAt, link: `${scheme}://connect/${id}?v=1&claim=${claimToken}` };
    this.offers.push(offer);
    return offer;
  }

  // The relay's connection for an offer once the device confirmed it.
  connectionFor(offer) {
    return this.relay.connectionForPairing(offer.id);
  }

  // Builds a delivery of `bundle` over `connection`. Options make the faulty
  // or hostile variants: other ids, times, digests, keys, and tampered bytes.
  async buildDelivery(connection, bundle, options = {}) {
    const issuedAt = options.issuedAt ?? this.clock();
    const payload = {
      protocol: options.protocol ?? 1,
      id: options.id ?? randomUUID(),
      connectionId: options.connectionId ?? connection.id,
      deviceId: options.deviceId ?? connection.deviceId,
      revision: options.revision ?? bundle.config.revision,
      digest: options.digest ?? bundleDigest(bundle),
      issuedAt,
      expiresAt: options.expiresAt ?? issuedAt + deliveryLifetime,
      bundle,
    };
    const signer = options.signWithStranger ? this.stranger.privateKey : this.browser.privateKey;
    let statement = await new CompactSign(new TextEncoder().encode(serialize(payload)))
      .setProtectedHeader({ alg: "ES256", typ: options.statementTyp ?? "vantrel-apply+jws" })
      .sign(signer);
    if (options.tamper === "signature") statement = tamperPart(statement, 2);
    const recipient = await importJWK(connection.encryptionPublic, "RSA-OAEP-256");
    const sealing = new CompactEncrypt(new TextEncoder().encode(statement))
      .setProtectedHeader({ alg: "RSA-OAEP-256", enc: "A256GCM", typ: options.envelopeTyp ?? "vantrel-apply+jwe" });
    // WebKitGTK's RSA-OAEP decryption drops a leading zero byte of the
    // content key, so one random key in 256 does not open in the program.
    // The simulator picks keys that open unless a test asks for the other.
    sealing.setContentEncryptionKey(contentKey(options.contentKeyLeadingZero === true));
    let jwe = await sealing.encrypt(recipient);
    if (options.tamper === "ciphertext") jwe = tamperPart(jwe, 3);
    if (options.tamper === "header") {
      // The protected header is the additional data of the content cipher:
      // a changed header must not decrypt.
      const parts = jwe.split(".");
      const header = JSON.parse(Buffer.from(parts[0], "base64url").toString("utf8"));
      parts[0] = Buffer.from(JSON.stringify({ ...header, kid: "tampered" })).toString("base64url");
      jwe = parts.join(".");
    }
    if (options.overlong) jwe = jwe + "A".repeat(maxEnvelopeCharacters + 1 - jwe.length);
    const transaction = {
      id: options.transactionId ?? payload.id,
      connectionId: options.transactionConnectionId ?? payload.connectionId,
      deviceId: options.transactionDeviceId ?? payload.deviceId,
      revision: payload.revision,
      digest: payload.digest,
      jwe,
    };
    return { transaction, payload };
  }

  // Builds a delivery and queues it at the relay for the connection's device.
  async deliver(connection, bundle, options = {}) {
    const delivery = await this.buildDelivery(connection, bundle, options);
    this.queue(connection, delivery);
    return delivery;
  }

  queue(connection, delivery) {
    const entry = this.relay.pushTransaction(connection.deviceId, delivery.transaction);
    delivery.postedAt = entry.postedAt;
    this.deliveries.set(delivery.transaction.id.toLowerCase(), delivery);
    return delivery;
  }

  #takeReceipt(entry, receipt, at) {
    const record = { transactionId: entry.transaction.id, receipt, at };
    this.receipts.push(record);
    const connection = this.relay.connections.get(entry.transaction.connectionId) ??
      this.relay.connections.get(this.relay.devices.get(entry.deviceId)?.connectionId ?? "");
    this.verifyReceipt(receipt, entry.transaction, connection ?? null)
      .then((payload) => { record.payload = payload; })
      .catch((error) => { record.error = error.message; })
      .finally(() => {
        record.checked = performance.now();
        this.relay.notify();
      });
  }

  // Checks a receipt as the website does: the exact protected header, the
  // device's signature with the key it registered at pairing, and every
  // member of the payload in its order against the transaction.
  async verifyReceipt(receipt, transaction, connection) {
    check(connection !== null, "receipt for a transaction of no known connection");
    check(typeof receipt === "string" && receipt.length <= 32_768, "receipt missing or too long");
    const parts = receipt.split(".");
    check(parts.length === 3, "receipt is not a compact JWS");
    check(Buffer.from(parts[0], "base64url").toString("utf8") === receiptHeader, "receipt header is not exactly the device's");
    let verified;
    try {
      verified = await compactVerify(receipt, await importJWK(connection.signingPublic, "ES256"), { algorithms: ["ES256"] });
    } catch (error) {
      throw new ReceiptRefusal(`receipt signature does not verify: ${error.message}`);
    }
    const payload = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(verified.payload));
    check(JSON.stringify(Object.keys(payload)) === JSON.stringify(receiptMembers), `receipt members ${Object.keys(payload)}`);
    check(payload.protocol === 1, "receipt protocol");
    check(payload.id === transaction.id, "receipt for another transaction");
    check(payload.connectionId === connection.id, "receipt for another connection");
    check(payload.deviceId === connection.deviceId, "receipt from another device");
    check(payload.revision === transaction.revision && isInteger(payload.revision), "receipt revision");
    check(payload.digest === transaction.digest && /^[0-9a-f]{64}$/.test(payload.digest), "receipt digest");
    check(["applied", "partial", "failed"].includes(payload.status), "receipt status");
    check(Array.isArray(payload.screens) && payload.screens.length <= 32, "receipt screens");
    for (const screen of payload.screens) {
      check(JSON.stringify(Object.keys(screen)) === '["name","ready","error"]', "receipt screen members");
      check(typeof screen.name === "string" && screen.name.length <= 512, "receipt screen name");
      check(typeof screen.ready === "boolean", "receipt screen ready");
      check(screen.error === null || (typeof screen.error === "string" && screen.error.length <= 1024), "receipt screen error");
    }
    check(typeof payload.message === "string" && payload.message.length <= 1024, "receipt message");
    check(isInteger(payload.appliedAt), "receipt time");
    if (payload.status === "applied")
      check(payload.screens.length > 0 && payload.screens.every((s) => s.ready && !s.error), "applied receipt with a screen not ready");
    return payload;
  }

  // Resolves with the verified receipt record of a transaction; with
  // `nth` the nth receipt posted for it (1 = the first).
  async receiptFor(transactionId, { timeoutMs = 40_000, nth = 1 } = {}) {
    const find = () => this.receipts.filter((r) => r.transactionId.toLowerCase() === transactionId.toLowerCase() &&
      r.checked !== undefined)[nth - 1];
    await this.relay.waitFor(() => find() !== undefined, timeoutMs, `receipt ${nth} of ${transactionId}`);
    return find();
  }
}

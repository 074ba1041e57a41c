// The end-to-end envelopes between the device and the paired browser. The
// relay only stores and forwards: a delivery comes encrypted to the device's
// RSA key around a statement signed by the browser's P-256 key, and the device
// answers with receipts and a pairing proof signed by its own P-256 key. Every
// decryption and verification names the one algorithm set it accepts, so a
// token cannot choose a weaker one, nor compression.
import { base64url, CompactSign, compactVerify, errors, importJWK, type CompactJWEHeaderParameters, type JWK } from "jose";
import { contentEncryption, encryptionAlgorithm, signingAlgorithm } from "./keys";
import { parseOrderedJson, serializeOrderedJson, type OrderedObject } from "./ordered-json";
import {
  applyPayloadSchema,
  deliveryReceiptSchema,
  type ApplyPayload,
  type DeliveryReceipt,
  type DeviceKeys,
  type InboxTransaction,
  type Jwk,
  type PairingChallenge,
  type WebsiteConnection,
} from "./records";

export const mediaTypes = {
  applyEnvelope: "vantrel-apply+jwe",
  applyStatement: "vantrel-apply+jws",
  receipt: "vantrel-receipt+jws",
  pairingChallenge: "vantrel-proof+jwe",
  pairingProof: "vantrel-proof+jws",
} as const;

export const envelopeMessages = {
  unsupportedType: "不支持的连接消息类型。",
  envelopeTooLarge: "连接内容过大。",
  unsupportedProtocol: "不支持的连接协议。",
  foreignDelivery: "应用内容不属于当前连接。",
  validityWindow: "应用链接已过期或电脑时间不正确。",
  digestMismatch: "应用内容摘要不一致。",
  receiptTooLarge: "应用回执过大。",
  foreignReceipt: "应用回执与本次内容不一致。",
  unconfirmedScreens: "回执未确认所有选定屏幕。",
  challengeType: "配对挑战类型不正确。",
} as const;

// A whole schedule with its background picture; stays below the relay proxy's
// answer cap.
export const maxEnvelopeLength = 25_165_824;
export const maxReceiptLength = 32_768;
// How far the browser's clock may run ahead of this one, and the one validity
// window the website gives a delivery.
export const clockAllowance = 30_000;
export const deliveryLifetime = 600_000;

// The JSON text both sides hash and sign. The engine's serialiser is the one
// the website uses: compact, members in insertion order, undefined members
// left out, only the escapes JSON requires (lone surrogates as lower-case
// \uXXXX) and numbers in their shortest round-trip form.
export function serializeJson(value: unknown): string {
  const text = JSON.stringify(value);
  if (typeof text !== "string") throw new TypeError("The value has no JSON text.");
  return text;
}

const encoder = new TextEncoder();
// Signed text that is not valid UTF-8 is refused rather than repaired.
const strictDecoder = new TextDecoder("utf-8", { fatal: true });

const hex = (bytes: ArrayBuffer) => Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, "0")).join("");

// `appVersion` and `exportedAt` are left out so re-exporting the same schedule
// keeps its digest.
const coveredMembers = ["format", "schemaVersion", "config", "assets"] as const;

// The digest of a bundle as received: members in the order the sender wrote
// them, which an object of the engine's own does not keep.
export async function receivedBundleDigest(bundle: OrderedObject): Promise<string> {
  const covered: OrderedObject = new Map();
  for (const name of coveredMembers) {
    const member = bundle.get(name);
    if (member !== undefined) covered.set(name, member);
  }
  return hex(await crypto.subtle.digest("SHA-256", encoder.encode(serializeOrderedJson(covered))));
}

// The digest of a bundle the page holds as an object: the one of its JSON text.
export function bundleDigest(bundle: Record<string, unknown>): Promise<string> {
  return receivedBundleDigest(parseOrderedJson(serializeJson(bundle)) as OrderedObject);
}

const importSigningKey = (jwk: Jwk) => importJWK(jwk as JWK, signingAlgorithm);

export async function signPayload(payload: unknown, privateJwk: Jwk, typ: string): Promise<string> {
  const key = await importSigningKey(privateJwk);
  return new CompactSign(encoder.encode(serializeJson(payload))).setProtectedHeader({ alg: signingAlgorithm, typ }).sign(key);
}

// The verified payload's text.
async function verifyPayloadText(jws: string, publicJwk: Jwk, typ: string): Promise<string> {
  const key = await importSigningKey(publicJwk);
  const { payload, protectedHeader } = await compactVerify(jws, key, { algorithms: [signingAlgorithm] });
  if (protectedHeader.typ !== typ) throw new Error(envelopeMessages.unsupportedType);
  return strictDecoder.decode(payload);
}

export async function verifyPayload(jws: string, publicJwk: Jwk, typ: string): Promise<unknown> {
  return JSON.parse(await verifyPayloadText(jws, publicJwk, typ));
}

// The bytes A256GCM takes as its content key.
const contentKeyLength = 32;

// WebKitGTK's RSA-OAEP decryption drops the leading zero bytes of what it
// decrypts, so a content key that begins with 0x00 (one in 256) comes back
// short. The length is fixed, so putting the zeros back is unambiguous, and a
// wrong guess cannot slip through: the GCM tag is checked with the key as
// padded. Anything longer than a content key is no content key at all.
export function contentKeyFrom(unwrapped: Uint8Array): Uint8Array | undefined {
  if (unwrapped.byteLength > contentKeyLength) return undefined;
  const key = new Uint8Array(contentKeyLength);
  key.set(unwrapped, contentKeyLength - unwrapped.byteLength);
  return key;
}

// Unwraps the encrypted content key; resolves to whatever the engine answers.
export type KeyUnwrap = (encryptedKey: Uint8Array) => Promise<Uint8Array>;

const deviceUnwrap = (keys: DeviceKeys): KeyUnwrap => async (encryptedKey) => {
  // jose imports the JWK as SHA-256 OAEP, the one hash this key is used with.
  const key = (await importJWK(keys.encryptionPrivate as JWK, encryptionAlgorithm)) as CryptoKey;
  return new Uint8Array(await crypto.subtle.decrypt({ name: "RSA-OAEP" }, key, encryptedKey as BufferSource));
};

const invalid = (message: string) => new errors.JWEInvalid(message);

function decodePart(part: string, what: string): Uint8Array {
  try {
    return base64url.decode(part);
  } catch {
    throw invalid(`Failed to base64url decode the ${what}`);
  }
}

function parseProtectedHeader(part: string): CompactJWEHeaderParameters {
  let header: unknown;
  try {
    header = JSON.parse(strictDecoder.decode(decodePart(part, "protected header")));
  } catch {
    throw invalid("JWE Protected Header is invalid");
  }
  if (typeof header !== "object" || header === null || Array.isArray(header)) throw invalid("JWE Protected Header is invalid");
  return header as CompactJWEHeaderParameters;
}

// A compact JWE to the device key, opened with the content key unwrapped here
// rather than by jose, whose own unwrap refuses the short keys WebKitGTK
// answers. The header is checked as jose checks it before any key is used:
// only RSA-OAEP-256 with A256GCM, no extension the page does not know, and no
// compression, since a compressed plaintext would be inflated before the
// sender's signature is checked.
export async function decryptCompact(jwe: string, unwrap: KeyUnwrap) {
  const parts = typeof jwe === "string" ? jwe.split(".") : [];
  if (parts.length !== 5) throw invalid("Invalid Compact JWE");
  const [encodedHeader, encodedKey, encodedIv, encodedCiphertext, encodedTag] = parts;
  const protectedHeader = parseProtectedHeader(encodedHeader);
  if (protectedHeader.crit !== undefined) throw new errors.JOSENotSupported('JWE "crit" (Critical) Header Parameter is not supported.');
  if (protectedHeader.zip !== undefined) throw new errors.JOSENotSupported('JWE "zip" (Compression Algorithm) Header Parameter is not allowed.');
  if (typeof protectedHeader.alg !== "string" || !protectedHeader.alg) throw invalid("missing JWE Algorithm (alg) in JWE Header");
  if (typeof protectedHeader.enc !== "string" || !protectedHeader.enc) throw invalid("missing JWE Encryption Algorithm (enc) in JWE Header");
  if (protectedHeader.alg !== encryptionAlgorithm) throw new errors.JOSEAlgNotAllowed('"alg" (Algorithm) Header Parameter value not allowed');
  if (protectedHeader.enc !== contentEncryption) throw new errors.JOSEAlgNotAllowed('"enc" (Encryption Algorithm) Header Parameter value not allowed');
  if (!encodedKey) throw invalid("JWE Encrypted Key missing");
  const encryptedKey = decodePart(encodedKey, "encrypted_key");
  const iv = decodePart(encodedIv, "iv");
  const ciphertext = decodePart(encodedCiphertext, "ciphertext");
  const tag = decodePart(encodedTag, "tag");
  if (iv.byteLength !== 12) throw invalid("Invalid Initialization Vector length");
  if (tag.byteLength !== 16) throw invalid("Invalid Authentication Tag length");

  // A key that does not unwrap, or unwraps to no content key, goes on as a
  // random one, so the answer is the same failed tag check either way and
  // tells a sender nothing about the RSA step.
  let cek: Uint8Array | undefined;
  try {
    cek = contentKeyFrom(await unwrap(encryptedKey));
  } catch {
    cek = undefined;
  }
  cek ??= crypto.getRandomValues(new Uint8Array(contentKeyLength));

  const sealed = new Uint8Array(ciphertext.byteLength + tag.byteLength);
  sealed.set(ciphertext);
  sealed.set(tag, ciphertext.byteLength);
  let plaintext: Uint8Array;
  try {
    const key = await crypto.subtle.importKey("raw", cek as BufferSource, "AES-GCM", false, ["decrypt"]);
    plaintext = new Uint8Array(
      await crypto.subtle.decrypt(
        { name: "AES-GCM", iv: iv as BufferSource, additionalData: encoder.encode(encodedHeader), tagLength: 128 },
        key,
        sealed,
      ),
    );
  } catch {
    throw new errors.JWEDecryptionFailed();
  }
  return { plaintext, protectedHeader };
}

const decryptToDevice = (jwe: string, keys: DeviceKeys) => decryptCompact(jwe, deviceUnwrap(keys));

export async function openApplyEnvelope(
  jwe: string,
  keys: DeviceKeys,
  connection: WebsiteConnection,
  now: number,
): Promise<ApplyPayload> {
  if (jwe.length > maxEnvelopeLength) throw new Error(envelopeMessages.envelopeTooLarge);
  const { plaintext, protectedHeader } = await decryptToDevice(jwe, keys);
  if (protectedHeader?.typ !== mediaTypes.applyEnvelope) throw new Error(envelopeMessages.unsupportedProtocol);
  const statement = new TextDecoder().decode(plaintext);
  const signed = await verifyPayloadText(statement, connection.browserPublic, mediaTypes.applyStatement);
  const payload = applyPayloadSchema.parse(JSON.parse(signed));

  if (payload.deviceId !== keys.deviceId || payload.deviceId !== connection.deviceId || payload.connectionId !== connection.id) {
    throw new Error(envelopeMessages.foreignDelivery);
  }
  if (
    payload.expiresAt <= now ||
    payload.issuedAt > now + clockAllowance ||
    payload.expiresAt - payload.issuedAt !== deliveryLifetime
  ) {
    throw new Error(envelopeMessages.validityWindow);
  }
  const config = payload.bundle.config;
  const revision = typeof config === "object" && config !== null ? (config as { revision?: unknown }).revision : undefined;
  // The schema has checked that the payload is an object with a bundle object.
  const received = (parseOrderedJson(signed) as OrderedObject).get("bundle") as OrderedObject;
  if (revision !== payload.revision || (await receivedBundleDigest(received)) !== payload.digest) {
    throw new Error(envelopeMessages.digestMismatch);
  }
  return payload;
}

export function signReceipt(receipt: DeliveryReceipt, keys: DeviceKeys): Promise<string> {
  return signPayload(receipt, keys.signingPrivate, mediaTypes.receipt);
}

// A stored receipt is posted again only when it is still the device's own
// answer to this very transaction.
export async function verifyStoredReceipt(
  jws: string,
  connection: WebsiteConnection,
  transaction: InboxTransaction,
): Promise<DeliveryReceipt> {
  if (jws.length > maxReceiptLength) throw new Error(envelopeMessages.receiptTooLarge);
  const receipt = deliveryReceiptSchema.parse(await verifyPayload(jws, connection.signingPublic, mediaTypes.receipt));
  if (
    receipt.connectionId !== connection.id ||
    receipt.deviceId !== connection.deviceId ||
    receipt.id !== transaction.id ||
    receipt.revision !== transaction.revision ||
    receipt.digest !== transaction.digest
  ) {
    throw new Error(envelopeMessages.foreignReceipt);
  }
  const confirmed = receipt.screens.length > 0 && receipt.screens.every((screen) => screen.ready && !screen.error);
  if (receipt.status === "applied" && !confirmed) throw new Error(envelopeMessages.unconfirmedScreens);
  return receipt;
}

export function signPairingProof(challenge: PairingChallenge, keys: DeviceKeys): Promise<string> {
  return signPayload(challenge, keys.signingPrivate, mediaTypes.pairingProof);
}

// Answered as decrypted: the caller compares the members it needs and signs
// the whole object back.
export async function openPairingChallenge(jwe: string, keys: DeviceKeys): Promise<PairingChallenge> {
  const { plaintext, protectedHeader } = await decryptToDevice(jwe, keys);
  if (protectedHeader?.typ !== mediaTypes.pairingChallenge) throw new Error(envelopeMessages.challengeType);
  return JSON.parse(strictDecoder.decode(plaintext)) as PairingChallenge;
}

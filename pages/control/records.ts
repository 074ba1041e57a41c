// The records of the website connection: the device's connection record and
// its parts, the relay's pairing and inbox records, and the signed payloads
// of a delivery and of its receipt. Plain JSON objects with camelCase keys;
// times are milliseconds since the epoch. The two payloads that arrive signed
// are checked by schema here; everything else is typed and built here.
import * as z from "../shared/zod";

export type Jwk = JsonWebKey;

// The device's identity, bearer token and key pairs; never changed once made.
export interface DeviceKeys {
  deviceId: string;
  token: string;
  encryptionPublic: Jwk;
  encryptionPrivate: Jwk;
  signingPublic: Jwk;
  signingPrivate: Jwk;
}

// The relay's `connection` of a confirmed pairing, stored as received: the
// members this page reads, and any others kept untouched.
export interface WebsiteConnection {
  id: string;
  origin: string;
  deviceId: string;
  browserPublic: Jwk;
  signingPublic: Jwk;
  [member: string]: unknown;
}

export interface ProcessedDelivery {
  id: string;
  expiresAt: number;
}

// The pairing request of a connect link, as the host holds it.
export interface PendingPairing {
  id: string;
  claimToken: string;
}

// The relay's answer to the pairing read; other members kept as received.
export interface PairingRecord {
  protocol: number;
  expiresAt: number;
  origin: string;
  browserPublic: Jwk;
  [member: string]: unknown;
}

export type PairingOffer = PendingPairing & PairingRecord;

export interface ConnectionState {
  keys: DeviceKeys;
  connection: WebsiteConnection | null;
  lastRevision: number;
  lastDigest: string;
  lastId: string;
  lastReceipt: string;
  processed?: ProcessedDelivery[];
  pendingPair?: PairingOffer | null;
}

// The decrypted claim answer; signed back whole, with any other members.
export interface PairingChallenge {
  id: string;
  deviceId: string;
  origin: string;
  browserThumbprint: string;
  [member: string]: unknown;
}

export interface InboxTransaction {
  id: string;
  connectionId: string;
  deviceId: string;
  revision: number;
  digest: string;
  jwe: string;
}

// The `delivery` argument of `apply_snapshot`.
export interface DeliveryRequest {
  id: string;
  connectionId: string;
  revision: number;
  digest: string;
  expiresAt: number;
}

// Guards for answers read from the host and the relay, which are trusted only
// once checked.
export const nonEmpty = (value: unknown): value is string => typeof value === "string" && value.length > 0;
export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Live deliveries a record may hold; a further delivery is refused.
export const maxLiveDeliveries = 512;

const uuid = z.uuid();
// The identifier rule of the apply payload's ids, so an id the page keeps can
// always be matched by a delivery.
export const isUuid = (value: unknown): value is string => uuid.safeParse(value).success;
const digest = z.string().check(z.regex(/^[0-9a-f]{64}$/));
const counter = z.number().check(z.int(), z.minimum(0), z.maximum(Number.MAX_SAFE_INTEGER));

// The signed content of an apply envelope. Members outside the schema are
// dropped, and the answer has the members in this order.
export const applyPayloadSchema = z.object({
  protocol: z.literal(1),
  id: uuid,
  connectionId: uuid,
  deviceId: uuid,
  revision: counter,
  digest,
  issuedAt: counter,
  expiresAt: counter,
  bundle: z.record(z.string(), z.unknown()),
});
export type ApplyPayload = z.infer<typeof applyPayloadSchema>;

// A receipt's lengths are UTF-16 code units, the measure of the string's own
// length; zod's own maximum counts code points and would let astral text run
// up to twice as long.
function unitString(maximum: number) {
  return z.string().check((ctx) => {
    if (ctx.value.length <= maximum) return;
    ctx.issues.push({ code: "too_big", origin: "string", maximum, inclusive: true, input: ctx.value, continue: true });
  });
}

// The most a receipt may hold: screens, and UTF-16 units per text.
export const receiptLimits = { screens: 32, name: 512, error: 1024, message: 1024 } as const;

export const receiptScreenSchema = z.object({
  name: unitString(receiptLimits.name),
  ready: z.boolean(),
  error: z.nullable(unitString(receiptLimits.error)),
});
export type ReceiptScreen = z.infer<typeof receiptScreenSchema>;

export const deliveryStatuses = ["applied", "partial", "failed"] as const;
export type DeliveryStatus = (typeof deliveryStatuses)[number];

export const deliveryReceiptSchema = z.object({
  protocol: z.literal(1),
  id: uuid,
  connectionId: uuid,
  deviceId: uuid,
  revision: counter,
  digest,
  status: z.enum(deliveryStatuses),
  screens: z.array(receiptScreenSchema).check(z.maxLength(receiptLimits.screens)),
  message: unitString(receiptLimits.message),
  appliedAt: z.number().check(z.int()),
});
export type DeliveryReceipt = z.infer<typeof deliveryReceiptSchema>;

// The part of a receipt that describes the result.
export type DeliveryOutcome = Pick<DeliveryReceipt, "status" | "screens" | "message">;

// The record made when none is usable: new keys, nothing paired, nothing
// taken in.
export function freshConnectionState(keys: DeviceKeys): ConnectionState {
  return { keys, connection: null, lastRevision: -1, lastDigest: "", lastId: "", lastReceipt: "" };
}

function filled(value: unknown): boolean {
  if (typeof value === "string") return value.length > 0;
  return typeof value === "object" && value !== null && !Array.isArray(value) && Object.keys(value).length > 0;
}

// A record can be used only with its identity, token and both private keys;
// any other is replaced by a fresh one, losing its connection.
export function isUsableConnectionState(value: unknown): value is ConnectionState {
  if (typeof value !== "object" || value === null) return false;
  const keys = (value as { keys?: unknown }).keys;
  if (typeof keys !== "object" || keys === null) return false;
  const { deviceId, token, encryptionPrivate, signingPrivate } = keys as Record<string, unknown>;
  return [deviceId, token, encryptionPrivate, signingPrivate].every(filled);
}

// A confirmed pairing keeps the keys and starts the delivery history afresh.
export function pairedConnectionState(record: ConnectionState, connection: WebsiteConnection): ConnectionState {
  return {
    ...record,
    connection,
    lastRevision: -1,
    lastDigest: "",
    lastId: "",
    lastReceipt: "",
    processed: [],
    pendingPair: null,
  };
}

// Disconnecting forgets the website only; keys and history stay.
export function disconnectedConnectionState(record: ConnectionState): ConnectionState {
  return { ...record, connection: null };
}

// The entries that still count at `now`: those expiring later than now.
export function liveDeliveries(record: Pick<ConnectionState, "processed">, now: number): ProcessedDelivery[] {
  return (record.processed ?? []).filter((entry) => entry.expiresAt > now);
}

// The pairing request with the relay's record laid over it: a member both
// carry takes the relay's value.
export function pairingOffer(pending: PendingPairing, record: PairingRecord): PairingOffer {
  return { ...pending, ...record };
}

export function deliveryRequest(
  transaction: InboxTransaction,
  connection: WebsiteConnection,
  expiresAt: number,
): DeliveryRequest {
  return {
    id: transaction.id,
    connectionId: connection.id,
    revision: transaction.revision,
    digest: transaction.digest,
    expiresAt,
  };
}

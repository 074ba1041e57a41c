// Pairing with the website: a pairing link the host holds is read at the
// relay and shown as an offer; on the user's consent the device claims it,
// answers the browser's challenge with a signed proof and stores the
// confirmed connection, checked against what the user consented to.
import { errorText, invokeCommand } from "../shared/bridge";
import type { ConnectionSession } from "./connection-session";
import { openPairingChallenge, signPairingProof } from "./envelope";
import { jwkThumbprint } from "./keys";
import {
  isObject,
  isUuid,
  pairedConnectionState,
  pairingOffer,
  type ConnectionState,
  type PairingRecord,
  type PendingPairing,
  type WebsiteConnection,
} from "./records";
import { RelayError, relayRequest } from "./relay-client";

export const pairingMessages = {
  offerExpired: "连接请求已过期，请从网站重新发起。",
  confirmSite: "请确认发起连接的网站。",
  verifying: "正在验证并连接…",
  pairingMismatch: "网站配对信息不一致。",
  connected: "已连接。回到网站即可一键应用。",
  cancelled: "已取消连接。",
} as const;

// Pairing reads that mean the link is dead rather than the relay unreachable.
const droppingStatuses = new Set([400, 401, 404, 410]);

function isPendingPairing(value: unknown): value is PendingPairing {
  return isObject(value) && typeof value.id === "string" && typeof value.claimToken === "string";
}

async function samePublicKey(a: unknown, b: unknown): Promise<boolean> {
  if (!isObject(a) || !isObject(b)) return false;
  try {
    return (await jwkThumbprint(a as JsonWebKey)) === (await jwkThumbprint(b as JsonWebKey));
  } catch {
    return false;
  }
}

// `deviceRecord` answers the device's record once start-up has loaded or made
// it; a confirmation waits for it, so the device has one key set only.
export function createPairing(session: ConnectionSession, deviceRecord: () => Promise<ConnectionState>) {
  const { clock } = session;

  // One pass of a tick: an expired offer is cancelled, and a pairing link the
  // host newly holds is read.
  async function poll(): Promise<void> {
    const { pending } = session.view;
    if (pending && !(pending.expiresAt > clock.now())) {
      await cancel();
      session.emit({ message: pairingMessages.offerExpired });
    }
    const held = await invokeCommand<unknown>("connection_pending");
    if (isPendingPairing(held) && held.id !== session.view.pending?.id) await readPairing(held);
  }

  async function readPairing(held: PendingPairing) {
    try {
      const record = await relayRequest<PairingRecord>(`/v1/pairings/${held.id}`, held.claimToken);
      if (!isObject(record) || record.protocol !== 1 || !(record.expiresAt > clock.now())) {
        throw new RelayError(pairingMessages.offerExpired, 410);
      }
      session.emit({ pending: pairingOffer(held, record), message: pairingMessages.confirmSite });
    } catch (error) {
      if (!(error instanceof RelayError && droppingStatuses.has(error.status))) throw error;
      await invokeCommand("connection_clear", { id: held.id });
      session.emit({ pending: null, message: error.message });
    }
  }

  async function confirm(): Promise<void> {
    const offer = session.view.pending;
    if (!offer || session.view.busy) return;
    session.emit({ busy: true, message: pairingMessages.verifying });
    await session.waitForTick();
    try {
      const base = session.record ?? (await deviceRecord());
      await session.save({ ...base, pendingPair: offer });
      const { keys } = base;
      const claim = await relayRequest<{ challenge?: unknown }>(`/v1/pairings/${offer.id}/claim`, offer.claimToken, "POST", {
        deviceId: keys.deviceId,
        deviceToken: keys.token,
        encryptionPublic: keys.encryptionPublic,
        signingPublic: keys.signingPublic,
      });
      const challenge = await openPairingChallenge(String(claim?.challenge ?? ""), keys);
      if (
        !isObject(challenge) ||
        challenge.id !== offer.id ||
        challenge.deviceId !== keys.deviceId ||
        challenge.origin !== offer.origin ||
        challenge.browserThumbprint !== (await jwkThumbprint(offer.browserPublic))
      ) {
        throw new Error(pairingMessages.pairingMismatch);
      }
      const proof = await signPairingProof(challenge, keys);
      const answer = await relayRequest<{ connection?: unknown }>(`/v1/pairings/${offer.id}/confirm`, offer.claimToken, "POST", {
        proof,
      });
      const connection = answer?.connection;
      // The stored connection decides whose deliveries are believed: it must
      // name this device and the browser key the user consented to, or the
      // relay could pair the device with a key of its own. Its id becomes the
      // disconnect path and every delivery's connection id, so it must be a
      // UUID.
      if (
        !isObject(connection) ||
        !isUuid(connection.id) ||
        connection.origin !== offer.origin ||
        connection.deviceId !== keys.deviceId ||
        !(await samePublicKey(connection.browserPublic, offer.browserPublic)) ||
        !(await samePublicKey(connection.signingPublic, keys.signingPublic))
      ) {
        throw new Error(pairingMessages.pairingMismatch);
      }
      await session.save(pairedConnectionState(session.record as ConnectionState, connection as WebsiteConnection));
      await invokeCommand("connection_clear", { id: offer.id });
      session.emit({ pending: null, origin: offer.origin, message: pairingMessages.connected });
    } catch (error) {
      session.emit({ message: errorText(error) });
    } finally {
      session.emit({ busy: false });
    }
  }

  async function cancel(): Promise<void> {
    const { pending } = session.view;
    if (pending) await invokeCommand("connection_clear", { id: pending.id });
    if (session.record?.pendingPair) await session.save({ ...session.record, pendingPair: null });
    session.emit({ pending: null, message: pairingMessages.cancelled });
  }

  return { poll, confirm, cancel };
}

export type Pairing = ReturnType<typeof createPairing>;

// One delivery from the relay inbox: it is checked against the connection and
// the record, opened, applied, waited for until the screens show it or give
// up, finished or rolled back, and answered with a signed receipt that is
// stored before it is posted. The last transaction answered gets its stored
// receipt again; an earlier one taken in is not answered at all.
import { errorText, invokeCommand } from "../shared/bridge";
import { readBackupText } from "../shared/backup";
import type { ConnectionSession } from "./connection-session";
import { boundedReceipt, deliverySettled, enabledDisplays, summarizeDelivery } from "./delivery-outcome";
import type { ExclusiveRunner } from "./desktop-controller";
import type { DesktopStatus } from "./desktop-status";
import { openApplyEnvelope, serializeJson, signReceipt, verifyStoredReceipt } from "./envelope";
import {
  deliveryRequest,
  isObject,
  isUsableConnectionState,
  liveDeliveries,
  maxLiveDeliveries,
  nonEmpty,
  type ApplyPayload,
  type ConnectionState,
  type DeliveryOutcome,
  type DeliveryReceipt,
  type InboxTransaction,
  type WebsiteConnection,
} from "./records";
import { relayRequest } from "./relay-client";

export const deliveryMessages = {
  foreignTransfer: "传输不属于当前网站连接。",
  applying: "正在应用网站日程…",
  transferMismatch: "传输事务与加密内容不一致。",
  noEnabledDisplay: "没有启用的显示器，请先选择屏幕。",
  tooFrequent: "应用过于频繁，请稍后重试。",
  alreadyHandled: "这次应用已处理或中断，请从网站重新发起。",
  staleRevision: "这份内容早于客户端已接收的版本，请重新保存后应用。",
} as const;

// How often and how long the screens are watched after an apply.
export const pollInterval = 350;
export const pollLimit = 22_000;

// Refuses a delivery already taken in, interrupted, or older than what the
// record holds. The same content under a new id is a new delivery.
export function classifyDelivery(payload: ApplyPayload, record: ConnectionState): void {
  if (payload.id === record.lastId || (record.processed ?? []).some((entry) => entry.id === payload.id)) {
    throw new Error(deliveryMessages.alreadyHandled);
  }
  if (
    payload.revision < record.lastRevision ||
    (payload.revision === record.lastRevision && record.lastDigest !== "" && record.lastDigest !== payload.digest)
  ) {
    throw new Error(deliveryMessages.staleRevision);
  }
}

function belongs(record: ConnectionState | null, transaction: InboxTransaction): boolean {
  return (
    !!record?.connection &&
    record.connection.id === transaction.connectionId &&
    record.keys.deviceId === transaction.deviceId
  );
}

function postReceipt(record: ConnectionState, transaction: InboxTransaction, receipt: string) {
  return relayRequest(`/v1/transactions/${transaction.id}/receipt`, record.keys.token, "POST", { receipt });
}

// The host's record after a roll-back holds the interrupted delivery; the
// page's copy is kept only if the host has none to give.
async function hostRecord(fallback: ConnectionState): Promise<ConnectionState> {
  const loaded = await invokeCommand<unknown>("connection_load");
  return isUsableConnectionState(loaded) ? loaded : fallback;
}

// `execute` is the control window's exclusive runner: it runs the delivery
// unless another action is running, publishes its status and shows its
// failure itself.
export function createDelivery(session: ConnectionSession, execute: ExclusiveRunner) {
  const { clock } = session;

  async function process(transaction: InboxTransaction): Promise<void> {
    if (!belongs(session.record, transaction)) throw new Error(deliveryMessages.foreignTransfer);
    const loaded = await invokeCommand<unknown>("connection_load");
    if (isObject(loaded) && isObject(loaded.keys) && nonEmpty(loaded.keys.deviceId)) {
      session.record = loaded as unknown as ConnectionState;
    }
    // The host's record may have lost or changed the connection meanwhile.
    if (!belongs(session.record, transaction)) throw new Error(deliveryMessages.foreignTransfer);
    const record = session.record as ConnectionState;
    const connection = record.connection as WebsiteConnection;

    if (record.lastId === transaction.id && record.lastReceipt !== "") {
      await verifyStoredReceipt(record.lastReceipt, connection, transaction);
      await postReceipt(record, transaction, record.lastReceipt);
      return;
    }
    // Only the last delivery's receipt is kept. An earlier one seen again gets
    // no new receipt: it would replace the last one's, and a "failed" receipt
    // could be signed for a delivery the screens show.
    if (record.lastId !== transaction.id && (record.processed ?? []).some((entry) => entry.id === transaction.id)) {
      throw new Error(deliveryMessages.alreadyHandled);
    }

    session.emit({ busy: true, message: deliveryMessages.applying });
    try {
      await execute(() => deliver(record, connection, transaction));
    } finally {
      session.emit({ busy: false });
    }
  }

  async function deliver(record: ConnectionState, connection: WebsiteConnection, transaction: InboxTransaction): Promise<DesktopStatus> {
    const { keys } = record;
    let status = await invokeCommand<DesktopStatus>("desktop_status");
    let toSave: ConnectionState = structuredClone(record);
    let open = false;
    let generation = -1;
    let outcome: DeliveryOutcome;

    const abort = async () => {
      status = await invokeCommand<DesktopStatus>("delivery_abort", { id: transaction.id });
      open = false;
    };

    try {
      try {
        const payload = await openApplyEnvelope(transaction.jwe, keys, connection, clock.now());
        if (payload.id !== transaction.id || payload.revision !== transaction.revision || payload.digest !== transaction.digest) {
          throw new Error(deliveryMessages.transferMismatch);
        }
        classifyDelivery(payload, record);
        const snapshot = await readBackupText(serializeJson(payload.bundle));
        if (enabledDisplays(status).length === 0) throw new Error(deliveryMessages.noEnabledDisplay);
        const live = liveDeliveries(record, clock.now());
        if (live.length >= maxLiveDeliveries) throw new Error(deliveryMessages.tooFrequent);
        toSave = {
          ...toSave,
          processed: [...live, { id: transaction.id, expiresAt: payload.expiresAt }],
          lastRevision: payload.revision,
          lastDigest: payload.digest,
        };

        await relayRequest(`/v1/transactions/${transaction.id}/received`, keys.token, "POST");
        open = true;
        status = await invokeCommand<DesktopStatus>("apply_snapshot", {
          json: serializeJson(snapshot),
          resume: true,
          delivery: deliveryRequest(transaction, connection, payload.expiresAt),
        });
        generation = typeof status?.generation === "number" ? status.generation : -1;

        const deadline = clock.now() + pollLimit;
        do {
          await clock.sleep(pollInterval);
          status = await invokeCommand<DesktopStatus>("desktop_status");
          if (summarizeDelivery(status, generation).status === "applied" || deliverySettled(status, generation)) break;
        } while (clock.now() < deadline && !session.stopped);

        outcome = summarizeDelivery(status, generation);
        if (outcome.status === "failed") {
          await abort();
          toSave = await hostRecord(toSave);
        }
      } catch (error) {
        if (open) {
          await abort();
          toSave = await hostRecord(toSave);
        }
        outcome = { status: "failed", screens: [], message: errorText(error) };
      }

      const receiptPayload: DeliveryReceipt = {
        protocol: 1,
        id: transaction.id,
        connectionId: connection.id,
        deviceId: keys.deviceId,
        revision: transaction.revision,
        digest: transaction.digest,
        status: outcome.status,
        screens: outcome.screens,
        message: outcome.message,
        appliedAt: clock.now(),
      };
      const receipt = await signReceipt(boundedReceipt(receiptPayload), keys);
      toSave = { ...toSave, lastId: transaction.id, lastReceipt: receipt };
      if (outcome.status === "failed") {
        await invokeCommand("connection_save", { connection: toSave });
      } else {
        await invokeCommand("delivery_finish", { id: transaction.id, generation, connection: toSave });
        open = false;
      }
      session.record = toSave;
      session.emit({ message: outcome.message });
      await postReceipt(toSave, transaction, receipt);
      return status;
    } finally {
      // A delivery the host still holds open is rolled back, so the screens
      // never keep a schedule whose receipt was not stored. The first failure
      // is the one reported.
      if (open) await invokeCommand("delivery_abort", { id: transaction.id }).catch(() => undefined);
    }
  }

  return { process };
}

export type Delivery = ReturnType<typeof createDelivery>;

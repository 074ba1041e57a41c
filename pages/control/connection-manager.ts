// The control page's engine for the website connection: it owns the device's
// connection record, pairs with the website when a pairing link arrives,
// polls the relay inbox, takes each delivery through its checks, applies it,
// waits for the displays and answers with a signed receipt. The host is
// reached only through named commands and the relay only through the host's
// `relay_request`; time goes through a clock so the waits can be driven.
import type { DesktopStatus, DisplayStatus as StatusDisplay } from "./desktop-status";
import type { ExclusiveRunner } from "./desktop-controller";
import type { ConnectionView } from "./manager-port";
import { errorText, invokeCommand } from "../shared/bridge";
import { readBackupText } from "../shared/backup";
import { openApplyEnvelope, openPairingChallenge, serializeJson, signPairingProof, signReceipt, verifyStoredReceipt } from "./envelope";
import { createDeviceKeys, jwkThumbprint } from "./keys";
import {
  deliveryRequest,
  disconnectedConnectionState,
  freshConnectionState,
  isUsableConnectionState,
  liveDeliveries,
  maxLiveDeliveries,
  pairedConnectionState,
  pairingOffer,
  type ApplyPayload,
  type ConnectionState,
  type DeliveryOutcome,
  type DeliveryReceipt,
  type DeviceKeys,
  type InboxTransaction,
  type PairingOffer,
  type PairingRecord,
  type PendingPairing,
  type ReceiptScreen,
  type WebsiteConnection,
} from "./records";

export const managerMessages = {
  requestFailed: "连接请求失败，请重试。",
  offerExpired: "连接请求已过期，请从网站重新发起。",
  confirmSite: "请确认发起连接的网站。",
  restored: "网站连接已恢复，等待下一次应用。",
  verifying: "正在验证并连接…",
  pairingMismatch: "网站配对信息不一致。",
  connected: "已连接。回到网站即可一键应用。",
  cancelled: "已取消连接。",
  disconnected: "已断开网站，桌面继续显示上次日程。",
  foreignTransfer: "传输不属于当前网站连接。",
  applying: "正在应用网站日程…",
  transferMismatch: "传输事务与加密内容不一致。",
  noEnabledDisplay: "没有启用的显示器，请先选择屏幕。",
  tooFrequent: "应用过于频繁，请稍后重试。",
  paused: "桌面已暂停，请恢复后重试。",
  alreadyHandled: "这次应用已处理或中断，请从网站重新发起。",
  staleRevision: "这份内容早于客户端已接收的版本，请重新保存后应用。",
  noScreens: "没有启用的显示器，请在客户端选择屏幕。",
  incompleteRender: "屏幕未能完整渲染，已恢复上次配置。",
  awaitingRender: "等待本次渲染",
} as const;

export const tickInterval = 2000;
export const pollInterval = 350;
export const pollLimit = 22_000;
export const tickWaitStep = 20;

// The delivery loop reads the same status record as the page.
export type { DesktopStatus, DisplayStatus as StatusDisplay } from "./desktop-status";

export type { ConnectionView } from "./manager-port";

export interface Clock {
  now(): number;
  sleep(milliseconds: number): Promise<void>;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  sleep: (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds)),
};

// The control window's exclusive runner: runs the action unless another one
// is running, publishes its status and shows its failure itself.
export type Execute = ExclusiveRunner;

export interface ManagerOptions {
  execute: Execute;
  changed: (view: ConnectionView) => void;
  clock?: Clock;
  createKeys?: () => Promise<DeviceKeys>;
}

export class RelayError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "RelayError";
  }
}

// Pairing reads that mean the link is dead rather than the relay unreachable.
const droppingStatuses = new Set([400, 401, 404, 410]);

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value.length > 0;
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function isPendingPairing(value: unknown): value is PendingPairing {
  return isObject(value) && typeof value.id === "string" && typeof value.claimToken === "string";
}

function enabledDisplays(status: DesktopStatus): StatusDisplay[] {
  const disabled = new Set(Array.isArray(status.disabled) ? status.disabled : []);
  return (Array.isArray(status.displays) ? status.displays : []).filter((display) => !disabled.has(display.id));
}

export function summarizeDelivery(status: DesktopStatus, generation: number): DeliveryOutcome {
  const screens: ReceiptScreen[] = enabledDisplays(status).map((display) => {
    const current = display.report?.generation === generation;
    const ready = status.paused !== true && display.ready === true && current;
    const error = nonEmpty(display.error) ? display.error : current ? null : managerMessages.awaitingRender;
    return { name: display.name, ready, error };
  });
  const good = screens.filter((screen) => screen.ready && !screen.error).length;
  const errors = Array.isArray(status.errors) ? status.errors : [];
  if (good > 0 && good === screens.length && errors.length === 0) {
    return { status: "applied", screens, message: `已应用到 ${good} 块屏幕。` };
  }
  if (good > 0) {
    return { status: "partial", screens, message: `已应用到 ${good} / ${screens.length} 块屏幕，请在客户端检查失败屏幕。` };
  }
  let message: string;
  if (screens.length === 0) message = managerMessages.noScreens;
  else if (status.paused === true) message = managerMessages.paused;
  else message = errors.length > 0 ? errors.join("\uff1b") : managerMessages.incompleteRender;
  return { status: "failed", screens, message };
}

// Every enabled display has either shown this generation or given up with an
// error of its own, so waiting longer changes nothing.
function settled(status: DesktopStatus, generation: number): boolean {
  return enabledDisplays(status).every(
    (display) =>
      (status.paused !== true && display.ready === true && display.report?.generation === generation) ||
      nonEmpty(display.error),
  );
}

// Refuses a delivery already taken in, interrupted, or older than what the
// record holds. The same content under a new id is a new delivery.
export function classifyDelivery(payload: ApplyPayload, record: ConnectionState): void {
  if (payload.id === record.lastId || (record.processed ?? []).some((entry) => entry.id === payload.id)) {
    throw new Error(managerMessages.alreadyHandled);
  }
  if (
    payload.revision < record.lastRevision ||
    (payload.revision === record.lastRevision && record.lastDigest !== "" && record.lastDigest !== payload.digest)
  ) {
    throw new Error(managerMessages.staleRevision);
  }
}

async function samePublicKey(a: unknown, b: unknown): Promise<boolean> {
  if (!isObject(a) || !isObject(b)) return false;
  try {
    return (await jwkThumbprint(a as JsonWebKey)) === (await jwkThumbprint(b as JsonWebKey));
  } catch {
    return false;
  }
}

export function createConnectionManager(options: ManagerOptions) {
  const invoke = invokeCommand;
  const clock = options.clock ?? systemClock;
  const createKeys = options.createKeys ?? createDeviceKeys;
  const { execute, changed } = options;

  let local: ConnectionState | null = null;
  let view: ConnectionView = { origin: null, pending: null, message: "", busy: false };
  let stopped = false;
  let ticking = false;
  let relayFailed = false;

  function emit(changes: Partial<ConnectionView>) {
    view = { ...view, ...changes };
    changed(view);
  }

  async function request<T = Record<string, unknown>>(path: string, token: string, method = "GET", body: unknown = null): Promise<T> {
    const answer = await invoke<{ status?: unknown; data?: unknown }>("relay_request", { path, method, token, body });
    const status = typeof answer?.status === "number" ? answer.status : 0;
    const data = answer?.data;
    if (status >= 200 && status <= 299) return data as T;
    const text = isObject(data) && nonEmpty(data.error) ? data.error : managerMessages.requestFailed;
    throw new RelayError(text, status);
  }

  async function save(record: ConnectionState): Promise<void> {
    await invoke("connection_save", { connection: record });
    local = record;
  }

  async function waitForTick() {
    while (ticking) await clock.sleep(tickWaitStep);
  }

  async function init(): Promise<void> {
    const loaded = await invoke<unknown>("connection_load");
    if (isUsableConnectionState(loaded)) local = loaded;
    else await save(freshConnectionState(await createKeys()));
    const record = local as ConnectionState;
    emit({ cryptoReady: true, origin: record.connection?.origin ?? null, pending: record.pendingPair ?? null });
  }

  async function tick(): Promise<void> {
    if (stopped || ticking || view.busy) return;
    ticking = true;
    try {
      if (view.pending && !(view.pending.expiresAt > clock.now())) {
        await cancel();
        emit({ message: managerMessages.offerExpired });
      }
      const held = await invoke<unknown>("connection_pending");
      if (isPendingPairing(held) && held.id !== view.pending?.id) await readPairing(held);
      if (view.pending || !local?.connection) return;
      const inbox = await request<{ transaction?: InboxTransaction | null } | null>(
        `/v1/devices/${local.keys.deviceId}/inbox`,
        local.keys.token,
      );
      if (relayFailed) {
        emit({ message: managerMessages.restored });
        relayFailed = false;
      }
      if (isObject(inbox) && inbox.transaction) await process(inbox.transaction);
    } catch (error) {
      relayFailed = true;
      if (!stopped) emit({ message: errorText(error) });
    } finally {
      ticking = false;
    }
  }

  async function readPairing(held: PendingPairing) {
    try {
      const record = await request<PairingRecord>(`/v1/pairings/${held.id}`, held.claimToken);
      if (!isObject(record) || record.protocol !== 1 || !(record.expiresAt > clock.now())) {
        throw new RelayError(managerMessages.offerExpired, 410);
      }
      emit({ pending: pairingOffer(held, record), message: managerMessages.confirmSite });
    } catch (error) {
      if (!(error instanceof RelayError && droppingStatuses.has(error.status))) throw error;
      await invoke("connection_clear", { id: held.id });
      emit({ pending: null, message: error.message });
    }
  }

  async function confirm(): Promise<void> {
    const offer = view.pending;
    if (!offer || view.busy) return;
    emit({ busy: true, message: managerMessages.verifying });
    await waitForTick();
    try {
      const base = local ?? freshConnectionState(await createKeys());
      await save({ ...base, pendingPair: offer });
      const { keys } = base;
      const claim = await request<{ challenge?: unknown }>(`/v1/pairings/${offer.id}/claim`, offer.claimToken, "POST", {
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
        throw new Error(managerMessages.pairingMismatch);
      }
      const proof = await signPairingProof(challenge, keys);
      const answer = await request<{ connection?: unknown }>(`/v1/pairings/${offer.id}/confirm`, offer.claimToken, "POST", {
        proof,
      });
      const connection = answer?.connection;
      // The stored connection decides whose deliveries are believed: it must
      // name this device and the browser key the user consented to, or the
      // relay could pair the device with a key of its own.
      if (
        !isObject(connection) ||
        !nonEmpty(connection.id) ||
        connection.origin !== offer.origin ||
        connection.deviceId !== keys.deviceId ||
        !(await samePublicKey(connection.browserPublic, offer.browserPublic)) ||
        !(await samePublicKey(connection.signingPublic, keys.signingPublic))
      ) {
        throw new Error(managerMessages.pairingMismatch);
      }
      await save(pairedConnectionState(local as ConnectionState, connection as WebsiteConnection));
      await invoke("connection_clear", { id: offer.id });
      emit({ pending: null, origin: offer.origin, message: managerMessages.connected });
    } catch (error) {
      emit({ message: errorText(error) });
    } finally {
      emit({ busy: false });
    }
  }

  async function cancel(): Promise<void> {
    if (view.pending) await invoke("connection_clear", { id: view.pending.id });
    if (local?.pendingPair) await save({ ...local, pendingPair: null });
    emit({ pending: null, message: managerMessages.cancelled });
  }

  async function disconnect(): Promise<void> {
    const record = local;
    if (!record?.connection || view.busy) return;
    emit({ busy: true });
    await waitForTick();
    try {
      await request(`/v1/connections/${record.connection.id}`, record.keys.token, "DELETE");
      await save(disconnectedConnectionState(record));
      emit({ origin: null, message: managerMessages.disconnected });
    } catch (error) {
      emit({ message: errorText(error) });
    } finally {
      emit({ busy: false });
    }
  }

  function stop() {
    stopped = true;
  }

  function belongs(record: ConnectionState | null, transaction: InboxTransaction): boolean {
    return (
      !!record?.connection &&
      record.connection.id === transaction.connectionId &&
      record.keys.deviceId === transaction.deviceId
    );
  }

  async function process(transaction: InboxTransaction): Promise<void> {
    if (!belongs(local, transaction)) throw new Error(managerMessages.foreignTransfer);
    const loaded = await invoke<unknown>("connection_load");
    if (isObject(loaded) && isObject(loaded.keys) && nonEmpty(loaded.keys.deviceId)) local = loaded as unknown as ConnectionState;
    // The host's record may have lost or changed the connection meanwhile.
    if (!belongs(local, transaction)) throw new Error(managerMessages.foreignTransfer);
    const record = local as ConnectionState;
    const connection = record.connection as WebsiteConnection;

    if (record.lastId === transaction.id && record.lastReceipt !== "") {
      await verifyStoredReceipt(record.lastReceipt, connection, transaction);
      await postReceipt(record, transaction, record.lastReceipt);
      return;
    }

    emit({ busy: true, message: managerMessages.applying });
    try {
      await execute(() => deliver(record, connection, transaction));
    } finally {
      emit({ busy: false });
    }
  }

  function postReceipt(record: ConnectionState, transaction: InboxTransaction, receipt: string) {
    return request(`/v1/transactions/${transaction.id}/receipt`, record.keys.token, "POST", { receipt });
  }

  // The host's record after a roll-back holds the interrupted delivery; the
  // page's copy is kept only if the host has none to give.
  async function hostRecord(fallback: ConnectionState): Promise<ConnectionState> {
    const loaded = await invoke<unknown>("connection_load");
    return isUsableConnectionState(loaded) ? loaded : fallback;
  }

  async function deliver(record: ConnectionState, connection: WebsiteConnection, transaction: InboxTransaction): Promise<DesktopStatus> {
    const { keys } = record;
    let status = await invoke<DesktopStatus>("desktop_status");
    let toSave: ConnectionState = structuredClone(record);
    let open = false;
    let generation = -1;
    let outcome: DeliveryOutcome;

    const abort = async () => {
      status = await invoke<DesktopStatus>("delivery_abort", { id: transaction.id });
      open = false;
    };

    try {
      try {
        const payload = await openApplyEnvelope(transaction.jwe, keys, connection, clock.now());
        if (payload.id !== transaction.id || payload.revision !== transaction.revision || payload.digest !== transaction.digest) {
          throw new Error(managerMessages.transferMismatch);
        }
        classifyDelivery(payload, record);
        const snapshot = await readBackupText(serializeJson(payload.bundle));
        if (enabledDisplays(status).length === 0) throw new Error(managerMessages.noEnabledDisplay);
        const live = liveDeliveries(record, clock.now());
        if (live.length >= maxLiveDeliveries) throw new Error(managerMessages.tooFrequent);
        toSave = {
          ...toSave,
          processed: [...live, { id: transaction.id, expiresAt: payload.expiresAt }],
          lastRevision: payload.revision,
          lastDigest: payload.digest,
        };

        await request(`/v1/transactions/${transaction.id}/received`, keys.token, "POST");
        open = true;
        status = await invoke<DesktopStatus>("apply_snapshot", {
          json: serializeJson(snapshot),
          resume: true,
          delivery: deliveryRequest(transaction, connection, payload.expiresAt),
        });
        generation = typeof status?.generation === "number" ? status.generation : -1;

        const deadline = clock.now() + pollLimit;
        do {
          await clock.sleep(pollInterval);
          status = await invoke<DesktopStatus>("desktop_status");
          if (summarizeDelivery(status, generation).status === "applied" || settled(status, generation)) break;
        } while (clock.now() < deadline && !stopped);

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
      const receipt = await signReceipt(receiptPayload, keys);
      toSave = { ...toSave, lastId: transaction.id, lastReceipt: receipt };
      if (outcome.status === "failed") {
        await invoke("connection_save", { connection: toSave });
      } else {
        await invoke("delivery_finish", { id: transaction.id, generation, connection: toSave });
        open = false;
      }
      local = toSave;
      emit({ message: outcome.message });
      await postReceipt(toSave, transaction, receipt);
      return status;
    } finally {
      // A delivery the host still holds open is rolled back, so the screens
      // never keep a schedule whose receipt was not stored. The first failure
      // is the one reported.
      if (open) await invoke("delivery_abort", { id: transaction.id }).catch(() => undefined);
    }
  }

  return {
    init,
    tick,
    confirm,
    cancel,
    disconnect,
    process,
    stop,
    request,
    get view(): ConnectionView {
      return view;
    },
    get record(): ConnectionState | null {
      return local;
    },
  };
}

export type ConnectionManager = ReturnType<typeof createConnectionManager>;

// The control page's engine for the website connection, composed of its
// parts: the session that holds the device's record and the panel's view,
// pairing, and delivery. The manager starts it up, runs one tick at a time
// (pairing links, offer expiry, the relay inbox) and disconnects. The host is
// reached only through named commands and the relay only through the relay
// client; time goes through a clock so the waits can be driven.
import { errorText, invokeCommand } from "../shared/bridge";
import { createConnectionSession, systemClock, type Clock } from "./connection-session";
import { createDelivery } from "./delivery";
import type { ExclusiveRunner } from "./desktop-controller";
import { createDeviceKeys } from "./keys";
import type { ConnectionView } from "./manager-port";
import { createPairing } from "./pairing";
import {
  disconnectedConnectionState,
  freshConnectionState,
  isObject,
  isUsableConnectionState,
  type ConnectionState,
  type DeviceKeys,
  type InboxTransaction,
} from "./records";
import { relayRequest } from "./relay-client";

export const managerMessages = {
  restored: "网站连接已恢复，等待下一次应用。",
  disconnected: "已断开网站，桌面继续显示上次日程。",
} as const;

export interface ManagerOptions {
  // The control window's exclusive runner, which every delivery goes through.
  execute: ExclusiveRunner;
  changed: (view: ConnectionView) => void;
  clock?: Clock;
  createKeys?: () => Promise<DeviceKeys>;
}

export function createConnectionManager(options: ManagerOptions) {
  const clock = options.clock ?? systemClock;
  const createKeys = options.createKeys ?? createDeviceKeys;
  const session = createConnectionSession(options.changed, clock);
  let relayFailed = false;

  // Loading or making the record runs once at a time: a confirmation that
  // comes while start-up still makes the keys waits for those keys instead of
  // making a second set. A failed attempt may be tried again.
  let loading: Promise<ConnectionState> | null = null;
  function deviceRecord(): Promise<ConnectionState> {
    loading ??= (async () => {
      const loaded = await invokeCommand<unknown>("connection_load");
      if (isUsableConnectionState(loaded)) session.record = loaded;
      else await session.save(freshConnectionState(await createKeys()));
      return session.record as ConnectionState;
    })().catch((error: unknown) => {
      loading = null;
      throw error;
    });
    return loading;
  }

  const pairing = createPairing(session, deviceRecord);
  const delivery = createDelivery(session, options.execute);

  async function init(): Promise<void> {
    const record = await deviceRecord();
    session.emit({ cryptoReady: true, origin: record.connection?.origin ?? null, pending: record.pendingPair ?? null });
  }

  async function tick(): Promise<void> {
    if (session.stopped || session.ticking || session.view.busy) return;
    session.ticking = true;
    try {
      await pairing.poll();
      const record = session.record;
      if (session.view.pending || !record?.connection) return;
      const inbox = await relayRequest<{ transaction?: InboxTransaction | null } | null>(
        `/v1/devices/${record.keys.deviceId}/inbox`,
        record.keys.token,
      );
      if (relayFailed) {
        session.emit({ message: managerMessages.restored });
        relayFailed = false;
      }
      if (isObject(inbox) && inbox.transaction) await delivery.process(inbox.transaction);
    } catch (error) {
      relayFailed = true;
      if (!session.stopped) session.emit({ message: errorText(error) });
    } finally {
      session.ticking = false;
    }
  }

  async function disconnect(): Promise<void> {
    const record = session.record;
    if (!record?.connection || session.view.busy) return;
    session.emit({ busy: true });
    await session.waitForTick();
    try {
      await relayRequest(`/v1/connections/${record.connection.id}`, record.keys.token, "DELETE");
      await session.save(disconnectedConnectionState(record));
      session.emit({ origin: null, message: managerMessages.disconnected });
    } catch (error) {
      session.emit({ message: errorText(error) });
    } finally {
      session.emit({ busy: false });
    }
  }

  return {
    init,
    tick,
    confirm: pairing.confirm,
    cancel: pairing.cancel,
    disconnect,
    process: delivery.process,
    stop() {
      session.stopped = true;
    },
    request: relayRequest,
    get view(): ConnectionView {
      return session.view;
    },
    get record(): ConnectionState | null {
      return session.record;
    },
  };
}

export type ConnectionManager = ReturnType<typeof createConnectionManager>;

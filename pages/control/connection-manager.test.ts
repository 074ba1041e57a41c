import { beforeAll, describe, expect, it } from "vitest";
import { connectionId, delivery, deliveryId, fixture, pairedRecord, savedRecord, setup, useConnectionFixture } from "../test/connection-fixture";
import { managerMessages } from "./connection-manager";
import type { ConnectionState, DeviceKeys } from "./records";
import { relayMessages } from "./relay-client";

const messages = { ...managerMessages, ...relayMessages };

useConnectionFixture();
let keys: DeviceKeys;
beforeAll(() => {
  keys = fixture.keys;
});

describe("the connection state", () => {
  it("replaces an unusable stored record with fresh keys", async () => {
    const env = setup({ record: { ...pairedRecord(), keys: { ...keys, signingPrivate: {} } } as ConnectionState });
    await env.manager.init();
    expect(env.fake.commandNames()).toEqual(["connection_load", "connection_save"]);
    expect(savedRecord(env.fake).connection).toBeNull();
    expect(env.manager.view).toMatchObject({ cryptoReady: true, origin: null, pending: null });
  });

  it("shows a restored relay after a failed tick", async () => {
    const env = setup();
    let down = true;
    env.fake.route("GET", `/v1/devices/${keys.deviceId}/inbox`, () =>
      down ? { status: 502, data: {} } : { status: 200, data: { transaction: null } },
    );
    await env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.message).toBe(messages.requestFailed);
    down = false;
    await env.manager.tick();
    expect(env.manager.view.message).toBe(messages.restored);
  });

  it("disconnects at the relay and keeps keys and history", async () => {
    const env = setup({ record: pairedRecord({ lastId: deliveryId, lastRevision: 3 }) });
    env.fake.route("DELETE", `/v1/connections/${connectionId}`, () => ({ status: 200, data: {} }));
    await env.manager.init();
    await env.manager.disconnect();
    expect(savedRecord(env.fake)).toMatchObject({ connection: null, lastId: deliveryId, lastRevision: 3, keys: { deviceId: keys.deviceId } });
    expect(env.manager.view).toMatchObject({ origin: null, message: messages.disconnected, busy: false });
  });

  it("waits for a running tick before it disconnects", async () => {
    const env = setup();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    env.fake.route("GET", `/v1/devices/${keys.deviceId}/inbox`, async () => {
      await held;
      return { status: 200, data: { transaction: null } };
    });
    env.fake.route("DELETE", `/v1/connections/${connectionId}`, () => ({ status: 200, data: {} }));
    await env.manager.init();
    const ticking = env.manager.tick();
    await Promise.resolve();
    const disconnecting = env.manager.disconnect();
    for (let i = 0; i < 5; i++) await env.clock.sleep(0);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/devices/${keys.deviceId}/inbox`]);
    release();
    await Promise.all([ticking, disconnecting]);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/devices/${keys.deviceId}/inbox`, `DELETE /v1/connections/${connectionId}`]);
  });

  it("does nothing more after stop", async () => {
    const env = setup({ inbox: await delivery() });
    await env.manager.init();
    env.manager.stop();
    await env.manager.tick();
    expect(env.fake.commandNames()).toEqual(["connection_load"]);
  });
});

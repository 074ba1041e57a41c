import { compactVerify, importJWK, type JWK } from "jose";
import { beforeAll, describe, expect, it } from "vitest";
import {
  claimToken,
  fixture,
  otherId,
  pairingId,
  savedRecord,
  setup,
  start,
  useConnectionFixture,
  type Doc,
} from "../test/connection-fixture";
import { signingPair } from "../test/website";
import { jwkThumbprint } from "./keys";
import { pairingMessages } from "./pairing";
import type { DeviceKeys } from "./records";
import { relayMessages } from "./relay-client";

const messages = { ...pairingMessages, ...relayMessages };

useConnectionFixture();
let keys: DeviceKeys;
let website: typeof fixture.website;
beforeAll(() => {
  ({ keys, website } = fixture);
});

describe("pairing", () => {
  const browserPublic = () => website.connection.browserPublic;
  const pairingRecord = (changes: Doc = {}) => ({
    protocol: 1,
    expiresAt: start + 300_000,
    origin: "https://plan.example",
    browserPublic: browserPublic(),
    ...changes,
  });

  interface PairingSetup {
    record?: Doc;
    recordAnswer?: { status: number; data: unknown };
    challenge?: (thumbprint: string) => Doc;
    connection?: Doc;
    claimAnswer?: { status: number; data: unknown };
    createKeys?: () => Promise<DeviceKeys>;
  }

  function pairing(options: PairingSetup = {}) {
    const env = setup({ record: null, createKeys: options.createKeys });
    env.fake.host.pending = { id: pairingId, claimToken };
    env.fake.route("GET", `/v1/pairings/${pairingId}`, () => options.recordAnswer ?? { status: 200, data: pairingRecord(options.record) });
    env.fake.route("POST", `/v1/pairings/${pairingId}/claim`, async () => {
      if (options.claimAnswer) return options.claimAnswer;
      const thumbprint = await jwkThumbprint(browserPublic());
      const challenge = options.challenge?.(thumbprint) ?? {
        id: pairingId,
        deviceId: keys.deviceId,
        origin: "https://plan.example",
        browserThumbprint: thumbprint,
        nonce: "n-1",
      };
      return { status: 200, data: { challenge: await website.pairingChallenge(JSON.stringify(challenge)) } };
    });
    env.fake.route("POST", `/v1/pairings/${pairingId}/confirm`, async (call) => {
      const key = await importJWK(keys.signingPublic as JWK, "ES256");
      const { payload } = await compactVerify(call.body.proof, key);
      const proven = JSON.parse(new TextDecoder().decode(payload));
      if (proven.nonce !== "n-1") return { status: 400, data: { error: "bad proof" } };
      return { status: 200, data: { connection: options.connection ?? website.connection } };
    });
    return env;
  }

  it("shows the offer, and on consent claims, proves and stores the connection", async () => {
    const env = pairing();
    await env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.pending).toMatchObject({ id: pairingId, claimToken, origin: "https://plan.example" });
    expect(env.manager.view.message).toBe(messages.confirmSite);
    expect(env.fake.relayPaths()).toEqual([`GET /v1/pairings/${pairingId}`]);

    await env.manager.confirm();
    const claim = env.fake.relayCalls.find((call) => call.path.endsWith("/claim"))!;
    expect(claim.token).toBe(claimToken);
    expect(claim.body).toEqual({
      deviceId: keys.deviceId,
      deviceToken: keys.token,
      encryptionPublic: keys.encryptionPublic,
      signingPublic: keys.signingPublic,
    });
    expect(savedRecord(env.fake)).toMatchObject({
      connection: website.connection,
      pendingPair: null,
      lastRevision: -1,
      lastId: "",
      processed: [],
    });
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({
      pending: null,
      origin: "https://plan.example",
      message: messages.connected,
      busy: false,
    });
  });

  it("allowed while the first keys are still being made, pairs with those keys only", async () => {
    let made = 0;
    let finishKeys!: (made: DeviceKeys) => void;
    const env = pairing({
      createKeys: () => {
        made += 1;
        if (made > 1) return Promise.resolve({ ...keys, deviceId: otherId });
        return new Promise<DeviceKeys>((resolve) => (finishKeys = resolve));
      },
    });
    const starting = env.manager.init();
    await env.manager.tick();
    expect(env.manager.view.pending).toMatchObject({ id: pairingId });
    const confirming = env.manager.confirm();
    for (let i = 0; i < 20; i++) await env.clock.sleep(0);
    finishKeys(keys);
    await Promise.all([starting, confirming]);

    expect(made).toBe(1);
    const claim = env.fake.relayCalls.find((call) => call.path.endsWith("/claim"))!;
    expect(claim.body.deviceId).toBe(keys.deviceId);
    expect(savedRecord(env.fake)).toMatchObject({ keys: { deviceId: keys.deviceId }, connection: website.connection });
    expect(env.manager.view).toMatchObject({ origin: "https://plan.example", message: messages.connected, busy: false });
  });

  it.each<[string, PairingSetup, string]>([
    ["a challenge for another pairing", { challenge: (t) => ({ id: otherId, deviceId: keys.deviceId, origin: "https://plan.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge for another device", { challenge: (t) => ({ id: pairingId, deviceId: otherId, origin: "https://plan.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge from another origin", { challenge: (t) => ({ id: pairingId, deviceId: keys.deviceId, origin: "https://evil.example", browserThumbprint: t }) }, messages.pairingMismatch],
    ["a challenge naming another browser key", { challenge: () => ({ id: pairingId, deviceId: keys.deviceId, origin: "https://plan.example", browserThumbprint: "x" }) }, messages.pairingMismatch],
    ["a refused claim", { claimAnswer: { status: 409, data: { error: "已被其他设备领取" } } }, "已被其他设备领取"],
    ["a refused claim without a text", { claimAnswer: { status: 500, data: null } }, messages.requestFailed],
  ])("%s leaves the offer pending", async (_, options, expected) => {
    const env = pairing(options);
    await env.manager.init();
    await env.manager.tick();
    await env.manager.confirm();
    expect(env.manager.view).toMatchObject({ message: expected, busy: false, pending: { id: pairingId } });
    expect(savedRecord(env.fake)).toMatchObject({ connection: null, pendingPair: { id: pairingId } });
    expect(env.fake.relayPaths()).not.toContain(`POST /v1/pairings/${pairingId}/confirm`);
    expect(env.fake.host.pending).not.toBeNull();
  });

  it("refuses a confirmed connection that swaps the browser key the user consented to", async () => {
    const stranger = await signingPair();
    const env = pairing({ connection: { ...website.connection, browserPublic: stranger.publicJwk } });
    await env.manager.init();
    await env.manager.tick();
    await env.manager.confirm();
    expect(env.manager.view.message).toBe(messages.pairingMismatch);
    expect(savedRecord(env.fake).connection).toBeNull();
  });

  // The id becomes the disconnect path and must match every delivery's
  // connection id, so one that is no UUID could never be used.
  it.each(["not-a-uuid", "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7", "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d/../x", "6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e7d"])(
    "refuses a confirmed connection whose id %j is no UUID",
    async (id) => {
      const env = pairing({ connection: { ...website.connection, id } });
      await env.manager.init();
      await env.manager.tick();
      await env.manager.confirm();
      expect(env.manager.view).toMatchObject({ message: messages.pairingMismatch, pending: { id: pairingId }, origin: null });
      expect(savedRecord(env.fake).connection).toBeNull();
    },
  );

  it.each<[string, PairingSetup, string]>([
    ["a record of another protocol", { record: { protocol: 2 } }, messages.offerExpired],
    ["an expired record", { record: { expiresAt: start } }, messages.offerExpired],
    ["a pairing the relay no longer knows", { recordAnswer: { status: 404, data: { error: "配对不存在" } } }, "配对不存在"],
  ])("%s drops the pairing link", async (_, options, expected) => {
    const env = pairing(options);
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: expected });
  });

  it("keeps the link when the relay fails, and reads it again on the next tick", async () => {
    let answer = { status: 500, data: { error: "服务暂不可用" } } as { status: number; data: unknown };
    const env = pairing();
    env.fake.route("GET", `/v1/pairings/${pairingId}`, () => answer);
    await env.manager.init();
    await env.manager.tick();
    expect(env.fake.host.pending).not.toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: "服务暂不可用" });

    answer = { status: 200, data: pairingRecord() };
    await env.manager.tick();
    expect(env.manager.view).toMatchObject({ pending: { id: pairingId }, message: messages.confirmSite });
  });

  it("cancels an offer once it has expired", async () => {
    const env = pairing();
    await env.manager.init();
    await env.manager.tick();
    env.clock.current = start + 300_000;
    await env.manager.tick();
    expect(env.fake.host.pending).toBeNull();
    expect(env.manager.view).toMatchObject({ pending: null, message: messages.offerExpired });
    expect(env.fake.relayPaths()).toEqual([`GET /v1/pairings/${pairingId}`]);
  });
});

// The relay and website simulators checked by themselves: a bare device made
// with node's HTTPS client, and the program's own libcurl relay client (the
// relay-call tool), talk to them over loopback HTTPS.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeTestAuthority } from "./lib/certificates.mjs";
import { RelaySimulator } from "./lib/relay.mjs";
import { WebsiteSimulator, bundleDigest } from "./lib/website.mjs";
import { makeDevice, openDelivery, pair, relayCall, signReceipt } from "./lib/device.mjs";
import { schedule } from "./lib/schedules.mjs";

const folder = mkdtempSync(join(tmpdir(), "korvane-sim-"));
const authority = makeTestAuthority(folder);
let relay;
let website;
let endpoint;

before(async () => {
  relay = await new RelaySimulator({ tls: authority }).start();
  website = await new WebsiteSimulator({ relay }).init();
  endpoint = { origin: relay.origin, authority: authority.authority };
});
after(async () => {
  await relay.stop();
  rmSync(folder, { recursive: true, force: true });
});

async function pairedDevice() {
  const device = await makeDevice();
  const offer = website.offer();
  const connection = await pair(endpoint, device, offer);
  return { device, offer, connection, relayConnection: website.connectionFor(offer) };
}

function receiptFields(device, connection, transaction, status = "applied") {
  return {
    protocol: 1, id: transaction.id, connectionId: connection.id, deviceId: device.deviceId,
    revision: transaction.revision, digest: transaction.digest, status,
    screens: [{ name: "Screen 1", ready: status !== "failed", error: null }], message: "已应用到 1 块屏幕。",
    appliedAt: Date.now(),
  };
}

describe("relay and website simulators with a bare device", () => {
  it("carries a pairing, a delivery and its receipt", async () => {
    const { device, connection, relayConnection } = await pairedDevice();
    assert.equal(connection.deviceId, device.deviceId);
    assert.deepEqual(connection.browserPublic, website.browser.publicJwk);
    assert.deepEqual(connection.signingPublic, device.signingPublic);

    const bundle = schedule({ revision: 3, title: "Simulator day" });
    const delivery = await website.deliver(relayConnection, bundle);
    const inbox = await relayCall(endpoint, "GET", `/v1/devices/${device.deviceId}/inbox`, device.token);
    assert.equal(inbox.status, 200);
    assert.deepEqual(inbox.data.transaction, delivery.transaction);

    const payload = await openDelivery(device, connection, inbox.data.transaction);
    assert.deepEqual(Object.keys(payload),
      ["protocol", "id", "connectionId", "deviceId", "revision", "digest", "issuedAt", "expiresAt", "bundle"]);
    assert.equal(payload.expiresAt - payload.issuedAt, 600_000);
    assert.equal(payload.revision, 3);
    assert.deepEqual(payload.bundle, bundle);

    const tx = inbox.data.transaction;
    assert.equal((await relayCall(endpoint, "POST", `/v1/transactions/${tx.id}/received`, device.token)).status, 200);
    const receipt = await signReceipt(device, receiptFields(device, connection, tx));
    assert.equal((await relayCall(endpoint, "POST", `/v1/transactions/${tx.id}/receipt`, device.token, { receipt })).status, 200);
    const record = await website.receiptFor(tx.id);
    assert.equal(record.error, undefined);
    assert.equal(record.payload.status, "applied");
    const after = await relayCall(endpoint, "GET", `/v1/devices/${device.deviceId}/inbox`, device.token);
    assert.equal(after.data.transaction, null);
  });

  it("keeps the digest over format, schema version, config and assets only", () => {
    const bundle = schedule({ revision: 1, title: "Digest" });
    const moved = { ...bundle, appVersion: "9.9.9", exportedAt: "2030-01-01T00:00:00.000Z" };
    assert.equal(bundleDigest(moved), bundleDigest(bundle));
    const reordered = { ...bundle, config: { revision: bundle.config.revision, ...bundle.config } };
    assert.notEqual(bundleDigest(reordered), bundleDigest(bundle));
    const { assets, ...bare } = bundle;
    assert.notEqual(bundleDigest(bare), bundleDigest(bundle));
  });

  it("holds the bearer-token rules", async () => {
    const { device, offer, connection } = await pairedDevice();
    const other = await pairedDevice();
    const cases = [
      ["a confirmed pairing is gone", "GET", `/v1/pairings/${offer.id}`, offer.claimToken, 410],
      ["the claim token is no device token", "GET", `/v1/devices/${device.deviceId}/inbox`, offer.claimToken, 401],
      ["another device's token", "GET", `/v1/devices/${device.deviceId}/inbox`, other.device.token, 403],
      ["a malformed token", "GET", `/v1/devices/${device.deviceId}/inbox`, "short", 401],
      ["an unknown call", "GET", `/v1/devices/${device.deviceId}`, device.token, 404],
      ["another device's connection", "DELETE", `/v1/connections/${connection.id}`, other.device.token, 403],
    ];
    for (const [name, method, path, token, status] of cases)
      assert.equal((await relayCall(endpoint, method, path, token)).status, status, name);

    const fresh = website.offer({ lifetimeMs: 60_000 });
    assert.equal((await relayCall(endpoint, "GET", `/v1/pairings/${fresh.id}`, device.token)).status, 401);
    const expired = website.offer({ lifetimeMs: -1 });
    assert.equal((await relayCall(endpoint, "GET", `/v1/pairings/${expired.id}`, expired.claimToken)).status, 410);

    assert.equal((await relayCall(endpoint, "DELETE", `/v1/connections/${connection.id}`, device.token)).status, 200);
    assert.equal((await relayCall(endpoint, "GET", `/v1/devices/${device.deviceId}/inbox`, device.token)).status, 401);
  });

  it("refuses a proof that does not sign the challenge", async () => {
    const device = await makeDevice();
    const stranger = await makeDevice();
    const offer = website.offer();
    const claim = await relayCall(endpoint, "POST", `/v1/pairings/${offer.id}/claim`, offer.claimToken, {
      deviceId: device.deviceId, deviceToken: device.token,
      encryptionPublic: device.encryptionPublic, signingPublic: device.signingPublic,
    });
    assert.equal(claim.status, 200);
    const proof = await signReceipt(stranger, { id: offer.id });
    const confirm = await relayCall(endpoint, "POST", `/v1/pairings/${offer.id}/confirm`, offer.claimToken, { proof });
    assert.equal(confirm.status, 400);
    assert.equal(website.connectionFor(offer), null);
  });

  it("builds broken deliveries that a device refuses", async () => {
    const { device, connection, relayConnection } = await pairedDevice();
    const bundle = schedule({ revision: 2, title: "Broken" });
    const cases = [
      ["signature", { tamper: "signature" }, /signature verification failed/],
      ["ciphertext", { tamper: "ciphertext" }, /decryption operation failed/],
      ["header", { tamper: "header" }, /decryption operation failed/],
      ["another browser's key", { signWithStranger: true }, /signature verification failed/],
      ["envelope typ", { envelopeTyp: "vantrel-proof+jwe" }, /envelope typ/],
      ["statement typ", { statementTyp: "vantrel-receipt+jws" }, /statement typ/],
      ["digest", { digest: "0".repeat(64) }, /digest/],
    ];
    for (const [name, options, refusal] of cases) {
      const { transaction } = await website.buildDelivery(relayConnection, bundle, options);
      await assert.rejects(openDelivery(device, connection, transaction), refusal, name);
    }
    const { transaction } = await website.buildDelivery(relayConnection, bundle, { overlong: true });
    assert.equal(transaction.jwe.length, 25_165_825);
  });

  it("verifies receipts strictly", async () => {
    const { device, connection, relayConnection } = await pairedDevice();
    const stranger = await makeDevice();
    const { transaction } = await website.buildDelivery(relayConnection, schedule({ revision: 1, title: "R" }));
    const good = receiptFields(device, connection, transaction);
    assert.equal((await website.verifyReceipt(await signReceipt(device, good), transaction, relayConnection)).status, "applied");
    const { status, ...unordered } = good;
    const cases = [
      ["another key", await signReceipt(stranger, good), /signature/],
      ["another transaction", await signReceipt(device, { ...good, id: crypto.randomUUID() }), /another transaction/],
      ["members out of order", await signReceipt(device, { ...unordered, status }), /members/],
      ["applied with a screen not ready", await signReceipt(device,
        { ...good, screens: [{ name: "A", ready: false, error: "等待本次渲染" }] }), /not ready/],
      ["a message too long", await signReceipt(device, { ...good, message: "x".repeat(1025) }), /message/],
    ];
    for (const [name, receipt, refusal] of cases)
      await assert.rejects(website.verifyReceipt(receipt, transaction, relayConnection), refusal, name);
  });
});

// The program's libcurl client, through the relay-call tool the build makes.
const tool = process.env.KORVANE_RELAY_CALL;

function curlCall(args, { trust = true } = {}) {
  const flags = ["--origin", relay.origin, ...(trust ? ["--trust", authority.authority] : [])];
  return new Promise((resolve) => {
    execFile(tool, [...flags, ...args], { maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error && error.code !== 1) throw new Error(`relay-call failed: ${stderr}`);
      resolve(JSON.parse(stdout));
    });
  });
}

describe("relay simulator with the program's libcurl client", { skip: tool ? false : "KORVANE_RELAY_CALL not set" }, () => {
  const unreachable = "无法连接网站服务。桌面仍使用已保存的日程。";

  it("answers the relay calls and holds the token rules", async () => {
    const offer = website.offer();
    const read = await curlCall(["GET", `/v1/pairings/${offer.id}`, offer.claimToken]);
    assert.equal(read.answer.status, 200);
    assert.equal(read.answer.data.origin, website.origin);
    const wrong = await curlCall(["GET", `/v1/pairings/${offer.id}`, "A".repeat(43)]);
    assert.deepEqual(wrong.answer, { status: 401, data: { error: "wrong claim token" } });
    const seen = relay.requests((r) => r.path === `/v1/pairings/${offer.id}`).at(-1);
    assert.equal(seen.authorization, `Bearer ${"A".repeat(43)}`);
    assert.equal(seen.contentType, null);
  });

  it("is not trusted through the system's store", async () => {
    const offer = website.offer();
    const call = await curlCall(["GET", `/v1/pairings/${offer.id}`, offer.claimToken], { trust: false });
    assert.equal(call.error, unreachable);
  });

  it("gives each fault the client's message", async () => {
    const device = await pairedDevice();
    const inbox = ["GET", `/v1/devices/${device.device.deviceId}/inbox`, device.device.token];
    const path = inbox[1];
    const cases = [
      ["500", { kind: "status", status: 500, body: {} }, (r) => assert.deepEqual(r.answer, { status: 500, data: {} })],
      ["redirect", { kind: "redirect" }, (r) => assert.equal(r.error, "连接服务返回了无效内容。")],
      ["over-long answer", { kind: "overlong" }, (r) => assert.equal(r.error, "连接响应超过上限。")],
    ];
    for (const [name, fault, expect] of cases) {
      relay.clearFaults();
      relay.addFault({ ...fault, match: path, count: 1 });
      expect(await curlCall(inbox), name);
    }
    assert.equal(relay.requests((r) => r.path === "/v1/redirected").length, 0, "a redirect is never followed");

    relay.clearFaults();
    await relay.setDown(true);
    assert.equal((await curlCall(inbox)).error, unreachable);
    await relay.setDown(false);
    assert.equal((await curlCall(inbox)).answer.status, 200);
  });

  it("gives up on a slow relay and a stalled body after the time-out", async () => {
    const device = await pairedDevice();
    const inbox = ["GET", `/v1/devices/${device.device.deviceId}/inbox`, device.device.token];
    const started = Date.now();
    relay.addFault({ kind: "slow", delayMs: 17_000, match: inbox[1], count: 1 });
    const slow = curlCall(inbox);
    await relay.waitFor(() => relay.faults[0]?.count === 0, 5_000, "slow fault taken");
    relay.clearFaults();
    relay.addFault({ kind: "stalled", match: inbox[1], count: 1 });
    const stalled = curlCall(inbox);
    assert.equal((await slow).error, unreachable);
    assert.equal((await stalled).error, "连接传输中断，请重试。");
    assert.ok(Date.now() - started < 20_000, "both gave up at the 15 s time-out");
  });
});

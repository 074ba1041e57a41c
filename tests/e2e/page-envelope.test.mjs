// The control page's envelope module against the website simulator, two
// sides written apart: the page pairs through the relay simulator, opens the
// website's deliveries and refuses its broken ones with the page's messages,
// and the website verifies the receipts the page signs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeTestAuthority } from "./lib/certificates.mjs";
import { RelaySimulator } from "./lib/relay.mjs";
import { WebsiteSimulator } from "./lib/website.mjs";
import { relayCall } from "./lib/device.mjs";
import { loadPageEnvelope } from "./lib/page-modules.mjs";
import { schedule } from "./lib/schedules.mjs";

const folder = mkdtempSync(join(tmpdir(), "korvane-page-sim-"));
const authority = makeTestAuthority(folder);
let relay, website, endpoint, page, keys, connection, relayConnection;

before(async () => {
  page = await loadPageEnvelope();
  relay = await new RelaySimulator({ tls: authority }).start();
  website = await new WebsiteSimulator({ relay }).init();
  endpoint = { origin: relay.origin, authority: authority.authority };

  keys = await page.createDeviceKeys();
  const offer = website.offer();
  const read = await relayCall(endpoint, "GET", `/v1/pairings/${offer.id}`, offer.claimToken);
  const claim = await relayCall(endpoint, "POST", `/v1/pairings/${offer.id}/claim`, offer.claimToken, {
    deviceId: keys.deviceId, deviceToken: keys.token,
    encryptionPublic: keys.encryptionPublic, signingPublic: keys.signingPublic,
  });
  const challenge = await page.openPairingChallenge(claim.data.challenge, keys);
  assert.equal(challenge.browserThumbprint, await page.jwkThumbprint(read.data.browserPublic));
  const proof = await page.signPairingProof(challenge, keys);
  const confirm = await relayCall(endpoint, "POST", `/v1/pairings/${offer.id}/confirm`, offer.claimToken, { proof });
  assert.equal(confirm.status, 200, JSON.stringify(confirm.data));
  connection = confirm.data.connection;
  relayConnection = website.connectionFor(offer);
});
after(async () => {
  await relay.stop();
  rmSync(folder, { recursive: true, force: true });
});

describe("the page's envelope module and the website simulator", () => {
  it("opens a delivery and signs a receipt the website verifies", async () => {
    const bundle = schedule({ revision: 4, title: "Page and website" });
    const { transaction, payload } = await website.buildDelivery(relayConnection, bundle);
    const opened = await page.openApplyEnvelope(transaction.jwe, keys, connection, Date.now());
    assert.deepEqual(opened, payload);
    // The delivered document is one the page takes in as a backup.
    await page.readBackupText(JSON.stringify(opened.bundle));
    const receipt = await page.signReceipt({
      protocol: 1, id: transaction.id, connectionId: connection.id, deviceId: keys.deviceId,
      revision: transaction.revision, digest: transaction.digest, status: "applied",
      screens: [{ name: "Screen", ready: true, error: null }], message: "已应用到 1 块屏幕。", appliedAt: Date.now(),
    }, keys);
    assert.equal((await website.verifyReceipt(receipt, transaction, relayConnection)).status, "applied");
    assert.equal((await page.verifyStoredReceipt(receipt, connection, transaction)).id, transaction.id);
  });

  it("opens a delivery whose content key begins with a zero byte", async () => {
    const { transaction } = await website.buildDelivery(relayConnection, schedule({ revision: 4, title: "Zero" }),
      { contentKeyLeadingZero: true });
    assert.equal((await page.openApplyEnvelope(transaction.jwe, keys, connection, Date.now())).revision, 4);
  });

  it("agrees on the digest of text the serialiser must escape", async () => {
    const bundle = schedule({ revision: 5, title: "引号\"、反斜杠\\、\u0001、\ud800 与 😀", activity: "Tab\there" });
    const { transaction } = await website.buildDelivery(relayConnection, bundle);
    assert.equal(await page.bundleDigest(bundle), transaction.digest);
    await page.openApplyEnvelope(transaction.jwe, keys, connection, Date.now());
  });

  it("refuses the website's broken deliveries with the page's messages", async () => {
    const bundle = schedule({ revision: 6, title: "Broken" });
    const now = Date.now();
    const cases = [
      ["another connection", { connectionId: crypto.randomUUID() }, "应用内容不属于当前连接。"],
      ["another device", { deviceId: crypto.randomUUID() }, "应用内容不属于当前连接。"],
      ["expired", { issuedAt: now - 600_000 }, "应用链接已过期或电脑时间不正确。"],
      ["issued in the future", { issuedAt: now + 31_000 }, "应用链接已过期或电脑时间不正确。"],
      ["a longer lifetime", { expiresAt: now + 600_001 }, "应用链接已过期或电脑时间不正确。"],
      ["a digest mismatch", { digest: "0".repeat(64) }, "应用内容摘要不一致。"],
      ["a revision mismatch", { revision: 7 }, "应用内容摘要不一致。"],
      ["an envelope of another type", { envelopeTyp: "vantrel-proof+jwe" }, "不支持的连接协议。"],
      ["a statement of another type", { statementTyp: "vantrel-receipt+jws" }, "不支持的连接消息类型。"],
      ["an over-long envelope", { overlong: true }, "连接内容过大。"],
      ["a tampered signature", { tamper: "signature" }, /signature verification failed/],
      ["another browser's key", { signWithStranger: true }, /signature verification failed/],
      ["a tampered ciphertext", { tamper: "ciphertext" }, /decryption operation failed/],
      ["a tampered header", { tamper: "header" }, /decryption operation failed/],
    ];
    for (const [name, options, message] of cases) {
      const { transaction } = await website.buildDelivery(relayConnection, bundle, options);
      await assert.rejects(page.openApplyEnvelope(transaction.jwe, keys, connection, now),
        typeof message === "string" ? { message } : message, name);
    }
  });
});

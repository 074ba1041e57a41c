// The program driven as a user drives it, against the relay and website
// simulators: pairing through a link and the consent, deliveries applied to
// the poster and answered with receipts the website verifies, refusals that
// change nothing, relay faults the page reports and recovers from, and the
// disconnect. One program runs through the scenarios in order, as one user's
// day would.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { programPath } from "./lib/program.mjs";
import { chooseChinese, inboxReads, openWorld, pairThroughPage, shownDisplays, waitForStatus } from "./lib/scenario.mjs";
import { schedule } from "./lib/schedules.mjs";

const skip = programPath ? false : "KORVANE_E2E_PROGRAM not set";
const artefacts = process.env.KORVANE_E2E_ARTEFACTS ?? null;

describe("the program with the website and the relay", { skip }, () => {
  let world;
  let paired;
  let revision = 0;

  before(async () => {
    world = await openWorld();
    await world.session.start();
    await chooseChinese(world.session);
    await waitForStatus(world.session, shownDisplays, { what: "the first poster on every display" });
  });
  after(async () => {
    await world?.close();
  });

  const deliver = (options = {}) =>
    world.website.deliver(paired.connection, schedule({ revision: options.revision ?? ++revision, title: `Day ${revision}` }), options);

  function snapshotOnDisk() {
    return world.session.stateFile().snapshot;
  }

  async function expectNothingChanged(before, what) {
    const now = world.session.status();
    assert.deepEqual(snapshotOnDisk(), before.snapshot, `${what}: the stored schedule`);
    assert.equal(world.session.stateFile().pending, false, `${what}: no pending mark`);
    assert.equal(now.generation, before.generation, `${what}: the poster's generation`);
    assert.equal(now.snapshotRevision, before.revision, `${what}: the shown revision`);
  }

  function remember() {
    const status = world.session.status();
    return { snapshot: snapshotOnDisk(), generation: status.generation, revision: status.snapshotRevision };
  }

  it("pairs through a link handed over by a second launch and the consent in the control page", async () => {
    paired = await pairThroughPage(world);
    const state = world.session.stateFile();
    assert.equal(state.connection.connection.id, paired.connection.id);
    assert.equal(state.connection.keys.deviceId, paired.connection.deviceId);
    await waitForStatus(world.session, (s) => s.connectedOrigin === world.website.origin, { what: "the connected origin" });
    assert.equal(await world.session.connectionMessage(), "已连接。回到网站即可一键应用。");
  });

  it("applies a delivery, shows it on every display and answers with a receipt the website verifies", async () => {
    const before = world.session.status();
    const delivery = await deliver();
    const receipt = await world.website.receiptFor(delivery.transaction.id);
    assert.equal(receipt.error, undefined, "the receipt verifies at the website");
    assert.equal(receipt.payload.status, "applied");
    assert.equal(receipt.payload.screens.length, before.displays.length);
    assert.equal(receipt.payload.message, `已应用到 ${before.displays.length} 块屏幕。`);

    const state = world.session.stateFile();
    assert.equal(state.pending, false);
    assert.equal(state.snapshot.config.revision, revision);
    assert.equal(state.snapshot.config.appearance.title, `Day ${revision}`);
    assert.equal(state.connection.lastId, delivery.transaction.id);
    const status = await waitForStatus(world.session, (s) => s.snapshotRevision === revision && shownDisplays(s),
      { what: "the delivered poster" });
    assert.equal(status.generation, before.generation + 1);
    for (const display of status.displays) assert.equal(display.report.activeId, `delivered-${revision}`);
    const poster = await world.session.page(
      `return { title: document.querySelector(".poster-title")?.textContent, text: document.body.innerText };`, { wallpaper: true });
    assert.equal(poster.title, `Day ${revision}`);
    assert.match(poster.text, /Delivered/);
    if (artefacts) await world.session.screenshot(join(artefacts, "delivered-poster.png"));
    const received = world.relay.requests((r) => r.path === `/v1/transactions/${delivery.transaction.id}/received`);
    assert.equal(received.length, 1);
  });

  it("answers a replay of the last delivery with its stored receipt and applies nothing", async () => {
    const last = [...world.website.deliveries.values()].at(-1);
    const before = remember();
    world.relay.requeue(last.transaction.id);
    const again = await world.website.receiptFor(last.transaction.id, { nth: 2 });
    const first = await world.website.receiptFor(last.transaction.id, { nth: 1 });
    assert.equal(again.receipt, first.receipt);
    await expectNothingChanged(before, "replay");
  });

  // WebKitGTK's RSA-OAEP decryption drops the leading zero bytes of what it
  // decrypts, so a content key that begins with one (one delivery in 256)
  // comes out 31 bytes long; the page puts the zero back.
  it("applies a delivery whose content key begins with a zero byte", async () => {
    const delivery = await deliver({ contentKeyLeadingZero: true });
    const receipt = await world.website.receiptFor(delivery.transaction.id);
    assert.equal(receipt.error, undefined, "the receipt verifies at the website");
    assert.equal(receipt.payload.status, "applied", receipt.payload.message);
    await waitForStatus(world.session, (s) => s.snapshotRevision === revision && shownDisplays(s),
      { what: "the delivery sealed with a zero-leading key" });
    assert.equal(world.session.stateFile().snapshot.config.revision, revision);
  });

  describe("refusals change nothing on disk or on screen", () => {
    const refusals = [
      ["a tampered signature", { tamper: "signature" }, /signature verification failed/],
      ["a tampered ciphertext", { tamper: "ciphertext" }, /decryption operation failed/],
      ["a tampered header", { tamper: "header" }, /decryption operation failed/],
      ["a statement signed by another browser", { signWithStranger: true }, /signature verification failed/],
      ["an expired delivery", { issuedAt: Date.now() - 601_000 }, /^应用链接已过期或电脑时间不正确。$/],
      ["a digest mismatch", { digest: "0".repeat(64) }, /^应用内容摘要不一致。$/],
      ["an over-long envelope", { overlong: true }, /^连接内容过大。$/],
      ["a transaction that is not its envelope", { transactionId: crypto.randomUUID() }, /^传输事务与加密内容不一致。$/],
    ];
    for (const [name, options, message] of refusals) {
      it(name, async () => {
        const before = remember();
        const delivery = await deliver(options.issuedAt ? { ...options, issuedAt: Date.now() - 601_000 } : options);
        const receipt = await world.website.receiptFor(delivery.transaction.id);
        assert.equal(receipt.error, undefined, "the refusal's receipt verifies");
        assert.equal(receipt.payload.status, "failed");
        assert.deepEqual(receipt.payload.screens, []);
        assert.match(receipt.payload.message, message);
        await expectNothingChanged(before, name);
      });
    }

    it("another connection's delivery is not answered", async () => {
      const before = remember();
      const delivery = await deliver({ transactionConnectionId: crypto.randomUUID() });
      try {
        const reads = inboxReads(world.relay, paired.connection.deviceId);
        await world.relay.waitFor(() => inboxReads(world.relay, paired.connection.deviceId) >= reads + 2, 15_000, "two more inbox reads");
        assert.equal(world.website.receipts.filter((r) => r.transactionId === delivery.transaction.id).length, 0);
        assert.equal(await world.session.connectionMessage(), "传输不属于当前网站连接。");
        await expectNothingChanged(before, "another connection's delivery");
      } finally {
        world.relay.withdraw(delivery.transaction.id);
      }
    });

    it("a replay of an earlier delivery is not applied again", async () => {
      const [first] = world.website.deliveries.values();
      const before = remember();
      const answered = () => world.website.receipts.filter((r) => r.transactionId === first.transaction.id);
      const earlier = answered().length;
      world.relay.requeue(first.transaction.id);
      try {
        const reads = inboxReads(world.relay, paired.connection.deviceId);
        await world.relay.waitFor(() => inboxReads(world.relay, paired.connection.deviceId) >= reads + 2, 15_000, "two more inbox reads");
        // Not answered again: a new receipt would replace the stored one.
        assert.equal(answered().length, earlier);
        await expectNothingChanged(before, "replay of an earlier delivery");
      } finally {
        world.relay.withdraw(first.transaction.id);
      }
    });
  });

  describe("relay faults show the page's message and the next tick recovers", () => {
    const recovered = "网站连接已恢复，等待下一次应用。";
    const unreachable = "无法连接网站服务。桌面仍使用已保存的日程。";
    const inbox = () => `/v1/devices/${paired.connection.deviceId}/inbox`;
    const faults = [
      ["down", null, unreachable],
      ["500", { kind: "status", status: 500, body: {} }, "连接请求失败，请重试。"],
      ["a redirect", { kind: "redirect" }, "连接服务返回了无效内容。"],
      ["an over-long answer", { kind: "overlong" }, "连接响应超过上限。"],
      ["slow past the time-out", { kind: "slow", delayMs: 16_000 }, unreachable],
      ["a stalled body", { kind: "stalled" }, "连接传输中断，请重试。"],
    ];
    for (const [name, fault, message] of faults) {
      it(name, async () => {
        const before = remember();
        if (fault) world.relay.addFault({ ...fault, match: inbox() });
        else await world.relay.setDown(true);
        try {
          await world.session.waitFor(`document.querySelector(".connection-message")?.textContent === ${JSON.stringify(message)}`,
            { timeoutMs: 40_000, what: message });
        } finally {
          world.relay.clearFaults();
          await world.relay.setDown(false);
        }
        await world.session.waitFor(`document.querySelector(".connection-message")?.textContent === ${JSON.stringify(recovered)}`,
          { timeoutMs: 40_000, what: recovered });
        await expectNothingChanged(before, name);
      });
    }

    it("a receipt post that fails is posted again on the next tick", async () => {
      world.relay.addFault({ kind: "status", status: 500, body: {}, match: "/receipt", count: 1 });
      const delivery = await deliver();
      const receipt = await world.website.receiptFor(delivery.transaction.id);
      assert.equal(receipt.payload.status, "applied");
      const posts = world.relay.requests((r) => r.path === `/v1/transactions/${delivery.transaction.id}/receipt`);
      assert.equal(posts.length, 2);
      assert.equal(posts[0].status, 500);
      assert.equal(posts[1].status, 200);
      assert.equal(JSON.parse(posts[0].body).receipt, JSON.parse(posts[1].body).receipt);
      world.relay.clearFaults();
    });
  });

  it("disconnects from the control page: the relay gets the delete, the record is cleared, the inbox is no longer read", async () => {
    await world.session.waitFor(`!document.querySelector(".connection-summary button")?.disabled`, { what: "an idle page" });
    await world.session.page(`document.querySelector(".connection-summary button").click(); return true;`);
    await world.relay.waitFor(() => world.relay.connections.get(paired.connection.id).open === false, 15_000, "the delete at the relay");
    const deleted = world.relay.requests((r) => r.method === "DELETE").at(-1);
    assert.equal(deleted.path, `/v1/connections/${paired.connection.id}`);
    assert.equal(deleted.status, 200);
    await world.session.waitFor(`document.querySelector(".connection-message")?.textContent === "已断开网站，桌面继续显示上次日程。"`);
    const state = world.session.stateFile();
    assert.equal(state.connection.connection, null);
    assert.equal(state.snapshot.config.revision, revision, "the last schedule stays");
    const reads = inboxReads(world.relay, paired.connection.deviceId);
    await sleep(6_500);
    assert.equal(inboxReads(world.relay, paired.connection.deviceId), reads);
    await waitForStatus(world.session, (s) => s.connectedOrigin === null, { what: "no connected origin" });
  });

  it("pairs again through a challenge whose content key begins with a zero byte and applies a delivery", async () => {
    world.relay.challengeKeyLeadingZero = true;
    try {
      paired = await pairThroughPage(world);
    } finally {
      world.relay.challengeKeyLeadingZero = false;
    }
    assert.equal(world.session.stateFile().connection.connection.id, paired.connection.id);
    const delivery = await deliver();
    const receipt = await world.website.receiptFor(delivery.transaction.id);
    assert.equal(receipt.payload.status, "applied", receipt.payload.message);
  });
});

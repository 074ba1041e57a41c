// Crash safety of a delivery: the program is killed with SIGKILL at each
// step that makes a delivery durable and started again. The schedule is the
// old one or the new one, never neither; the recovery copy is used exactly
// when the pending mark says so; no delivery is applied twice; and a
// delivery left open for 60 s is rolled back by the monitor's pass.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { programPath } from "./lib/program.mjs";
import { armKillPoint } from "./lib/killpoints.mjs";
import { chooseChinese, openWorld, pairThroughPage, shownDisplays, waitForStatus } from "./lib/scenario.mjs";
import { schedule } from "./lib/schedules.mjs";

const skip = programPath ? false : "KORVANE_E2E_PROGRAM not set";
const state = "state-v1.json";
const recovery = "state-v1.previous.json";

describe("a delivery killed at each step", { skip }, () => {
  let world;
  let paired;
  let revision = 100;

  async function startProgram() {
    await world.session.start();
    const pid = world.session.process.pid;
    return waitForStatus(world.session, (s) => s.pid === pid && shownDisplays(s), { what: "a poster on every display" });
  }

  before(async () => {
    world = await openWorld();
    await startProgram();
    await chooseChinese(world.session);
    paired = await pairThroughPage(world);
  });
  after(async () => {
    await world?.close();
  });

  // name, kill point, and what follows: `pending` the mark on disk after the
  // kill; `shows` the schedule after the restart; `answer` the receipt the
  // delivery gets once the program runs again.
  const points = [
    ["after the recovery copy", { after: "", target: recovery, when: "after" },
      { pending: false, shows: "old", answer: "applied" }],
    ["after the pending state file", { after: recovery, target: state, nth: 1, when: "after" },
      { pending: true, shows: "old", answer: "interrupted" }],
    ["before the finish is written", { after: recovery, target: state, nth: 2, when: "before" },
      { pending: true, shows: "old", answer: "interrupted" }],
    ["after the finish is written", { after: recovery, target: state, nth: 2, when: "after" },
      { pending: false, shows: "new", answer: "stored" }],
  ];
  for (const [name, point, expected] of points) {
    it(name, async () => {
      const old = world.session.stateFile();
      const oldRevision = old.snapshot.config.revision;
      const newRevision = ++revision;
      const kill = await armKillPoint(world.session.process.pid, point);
      const delivery = await world.website.deliver(paired.connection, schedule({ revision: newRevision, title: `Crash ${newRevision}` }));
      const id = delivery.transaction.id;
      const ended = await world.session.exited;
      assert.equal(ended.signal, "SIGKILL", `killed at the kill point\n${kill.output()}`);
      await kill.ended;

      const onDisk = world.session.stateFile();
      assert.equal(onDisk.pending, expected.pending, "the pending mark on disk");
      const stored = onDisk.snapshot.config.revision;
      assert.ok(stored === oldRevision || stored === newRevision, "the state file holds the old or the new schedule");
      assert.equal(world.session.stateFile(recovery).snapshot.config.revision, oldRevision, "the recovery copy is the old state");

      // Started again, with the relay holding the inbox back for a moment,
      // the program shows the recovery copy exactly when the state file was
      // marked pending.
      world.relay.addFault({ kind: "status", status: 503, body: {}, match: "/inbox" });
      try {
        await world.session.start();
        const pid = world.session.process.pid;
        const shown = await waitForStatus(world.session, (s) => s.pid === pid && shownDisplays(s), { what: "the restarted poster" });
        assert.equal(shown.snapshotRevision, expected.shows === "old" ? oldRevision : newRevision, "the schedule shown after the restart");
      } finally {
        world.relay.clearFaults();
      }

      // The inbox still holds the delivery, since no receipt was posted.
      const receipt = await world.website.receiptFor(id);
      assert.equal(receipt.error, undefined);
      const received = () => world.relay.requests((r) => r.path === `/v1/transactions/${id}/received`).length;
      if (expected.answer === "applied") {
        // Its apply never reached the state file: taken in anew, once.
        assert.equal(receipt.payload.status, "applied", receipt.payload.message);
        assert.equal(received(), 2);
      } else if (expected.answer === "interrupted") {
        // Recorded as taken in, but undone by the restart: refused, never
        // applied a second time; the website sends it again under a new id.
        assert.equal(receipt.payload.status, "failed");
        assert.equal(receipt.payload.message, "这次应用已处理或中断，请从网站重新发起。");
        assert.equal(received(), 1);
      } else {
        // Finished before the kill: answered with the stored receipt.
        assert.equal(receipt.payload.status, "applied", receipt.payload.message);
        assert.equal(receipt.receipt, world.session.stateFile().connection.lastReceipt);
        assert.equal(received(), 1);
      }
      const settled = world.session.stateFile();
      assert.equal(settled.pending, false);
      assert.equal(settled.snapshot.config.revision, expected.answer === "interrupted" ? oldRevision : newRevision);
      assert.equal(settled.connection.processed.filter((p) => p.id === id).length, 1, "the delivery is recorded once");
      await waitForStatus(world.session, (s) => s.snapshotRevision === settled.snapshot.config.revision && shownDisplays(s),
        { what: "the settled poster" });
    });
  }

  // Holds the program at the pending state file, then keeps the control page
  // from finishing: its script thread is busy for 80 s, as a page that hangs, well past the
  // monitor's 60 s.
  async function openDeliveryAndHangThePage() {
    const old = world.session.stateFile().snapshot.config.revision;
    const newRevision = ++revision;
    const hold = await armKillPoint(world.session.process.pid, { after: recovery, target: state, nth: 1, when: "after", action: "hold" });
    const delivery = await world.website.deliver(paired.connection, schedule({ revision: newRevision, title: `Hang ${newRevision}` }));
    await hold.hit();
    const hang = world.session.page("const end = Date.now() + 80000; while (Date.now() < end) {} return true;", { timeoutMs: 110_000 });
    hold.go();
    await hold.ended;
    return { old, newRevision, delivery, hang };
  }

  it("rolls back a delivery left open for 60 s at the monitor's pass", async () => {
    const opened = await openDeliveryAndHangThePage();
    const applied = await waitForStatus(world.session, (s) => s.snapshotRevision === opened.newRevision, { what: "the open delivery" });
    const rolledBack = await waitForStatus(world.session, (s) => s.snapshotRevision === opened.old && s.generation === applied.generation + 1,
      { timeoutMs: 75_000, what: "the rollback" });
    assert.ok(rolledBack);
    const onDisk = world.session.stateFile();
    assert.equal(onDisk.pending, false);
    assert.equal(onDisk.snapshot.config.revision, opened.old);
    assert.ok(onDisk.connection.processed.some((p) => p.id === opened.delivery.transaction.id), "the rolled-back delivery stays recorded");
    await opened.hang;
    const receipt = await world.website.receiptFor(opened.delivery.transaction.id, { timeoutMs: 60_000 });
    assert.equal(receipt.payload.status, "failed");
  });

  it("during the abort", async () => {
    const opened = await openDeliveryAndHangThePage();
    opened.hang.catch(() => {});  // the page goes with the killed program
    // The next write of the state file is the monitor's abort, 60 s on.
    const kill = await armKillPoint(world.session.process.pid, { target: state, nth: 1, when: "before" });
    const ended = await world.session.exited;
    assert.equal(ended.signal, "SIGKILL", kill.output());
    await kill.ended;
    assert.equal(world.session.stateFile().pending, true);
    world.relay.addFault({ kind: "status", status: 503, body: {}, match: "/inbox" });
    const shown = await startProgram();
    world.relay.clearFaults();
    assert.equal(shown.snapshotRevision, opened.old, "the recovery copy is loaded");
  });
});

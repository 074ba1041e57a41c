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
    await waitForStatus(world.session, shownDisplays, { what: "a poster on every display" });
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

  const points = [
    // name, kill point, what the disk holds after the kill
    ["after the recovery copy", { after: "", target: recovery, when: "after" }, { pending: false, shows: "old" }],
    ["after the pending state file", { after: recovery, target: state, nth: 1, when: "after" }, { pending: true, shows: "old" }],
    ["before the finish is written", { after: recovery, target: state, nth: 2, when: "before" }, { pending: true, shows: "old" }],
    ["after the finish is written", { after: recovery, target: state, nth: 2, when: "after" }, { pending: false, shows: "new" }],
  ];
  for (const [name, point, expected] of points) {
    it(name, async () => {
      const old = world.session.stateFile();
      const oldRevision = old.snapshot.config.revision;
      const newRevision = ++revision;
      const kill = await armKillPoint(world.session.process.pid, point);
      const delivery = await world.website.deliver(paired.connection, schedule({ revision: newRevision, title: `Crash ${newRevision}` }));
      const ended = await world.session.exited;
      assert.equal(ended.signal, "SIGKILL", `killed at the kill point\n${kill.output()}`);
      await kill.ended;

      const onDisk = world.session.stateFile();
      assert.equal(onDisk.pending, expected.pending, "the pending mark on disk");
      const stored = onDisk.snapshot.config.revision;
      assert.ok(stored === oldRevision || stored === newRevision, "the state file holds the old or the new schedule");
      if (expected.pending || name === "after the recovery copy")
        assert.equal(world.session.stateFile(recovery).snapshot.config.revision, oldRevision, "the recovery copy is the old state");

      // Started again, the program shows the recovery copy exactly when the
      // state file is marked pending.
      await startProgram();
      const shown = world.session.status().snapshotRevision;
      assert.equal(shown, expected.shows === "old" ? oldRevision : newRevision, "the schedule shown after the restart");

      // The inbox still holds the delivery (no receipt was posted): an apply
      // that was undone is taken in again, a finished one is answered with
      // its stored receipt. Either way it ends applied, once.
      const receipt = await world.website.receiptFor(delivery.transaction.id);
      assert.equal(receipt.error, undefined);
      assert.equal(receipt.payload.status, "applied");
      await waitForStatus(world.session, (s) => s.snapshotRevision === newRevision && shownDisplays(s), { what: "the new poster" });
      const finished = world.session.stateFile();
      assert.equal(finished.pending, false);
      assert.equal(finished.connection.lastId, delivery.transaction.id);
      const processed = finished.connection.processed.filter((p) => p.id === delivery.transaction.id);
      assert.equal(processed.length, 1, "the delivery is recorded once");
      const received = world.relay.requests((r) => r.path === `/v1/transactions/${delivery.transaction.id}/received`).length;
      assert.equal(received, expected.shows === "new" ? 1 : 2, "taken in again only when its apply was undone");
    });
  }

  // Holds the program at the pending state file, then keeps the control page
  // from finishing: its script thread is busy for 65 s, as a page that hangs.
  async function openDeliveryAndHangThePage() {
    const old = world.session.stateFile().snapshot.config.revision;
    const newRevision = ++revision;
    const hold = await armKillPoint(world.session.process.pid, { after: recovery, target: state, nth: 1, when: "after", action: "hold" });
    const delivery = await world.website.deliver(paired.connection, schedule({ revision: newRevision, title: `Hang ${newRevision}` }));
    await hold.hit();
    const hang = world.session.page("const end = Date.now() + 65000; while (Date.now() < end) {} return true;", { timeoutMs: 90_000 });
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
    await startProgram();
    assert.equal(world.session.status().snapshotRevision, opened.old, "the recovery copy is loaded");
  });
});

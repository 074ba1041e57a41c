// Benchmark (not a test): N deliveries through the loopback relay to the
// running program, one after another, timed from the moment the website
// posts each at the relay to the moment its receipt reaches the relay and
// the website simulator. Prints the median and the 95th percentile of the
// whole road and of its legs, which shows what dominates it:
//   waiting  posted -> the inbox read that hands it over (the page's 2 s tick)
//   opening  inbox read -> "received" (decrypt, verify, check, status read)
//   applying "received" -> receipt (apply, the displays' reports, the 350 ms
//            status polls, the finish, signing)
//
//   node tests/e2e/bench-deliveries.mjs [count]      (default 20)
// inside a network namespace of its own (tests/e2e/isolated.sh), so it never
// hands over to a program already running for the user.
// with KORVANE_E2E_PROGRAM naming the program's test build (default
// build/korvane-desktop-e2e); scripts/bench-deliveries.sh builds and runs it.
import { fileURLToPath } from "node:url";
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

const count = Number(process.argv[2] ?? 20);
if (!process.env.KORVANE_E2E_PROGRAM)
  process.env.KORVANE_E2E_PROGRAM = fileURLToPath(new URL("../../build/korvane-desktop-e2e", import.meta.url));
if (!existsSync(process.env.KORVANE_E2E_PROGRAM)) {
  console.error(`no program at ${process.env.KORVANE_E2E_PROGRAM}: build the korvane-desktop-e2e target first`);
  process.exit(2);
}
const { chooseChinese, openWorld, pairThroughPage, shownDisplays, waitForStatus } = await import("./lib/scenario.mjs");
const { schedule } = await import("./lib/schedules.mjs");

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
}

const world = await openWorld();
try {
  await world.session.start();
  await chooseChinese(world.session);
  await waitForStatus(world.session, shownDisplays, { what: "the first poster" });
  const { connection } = await pairThroughPage(world);
  const rows = [];
  for (let i = 1; i <= count; ++i) {
    // A website posts whenever its user clicks, not in step with the page's
    // tick: a random pause of up to one tick before each.
    await sleep(Math.random() * 2000);
    const delivery = await world.website.deliver(connection, schedule({ revision: i, title: `Bench ${i}` }));
    const id = delivery.transaction.id;
    const receipt = await world.website.receiptFor(id, { timeoutMs: 60_000 });
    if (receipt.payload?.status !== "applied") {
      const { compactDecrypt, importJWK } = (await import("./lib/jose.mjs")).default;
      const keys = world.session.stateFile().connection.keys;
      const registered = world.relay.connections.get(connection.id).encryptionPublic;
      console.error("keys as registered:", JSON.stringify(keys.encryptionPublic) === JSON.stringify(registered));
      try {
        await compactDecrypt(delivery.transaction.jwe, await importJWK(keys.encryptionPrivate, "RSA-OAEP-256"));
        console.error("the stored device key opens the envelope in node");
      } catch (error) {
        console.error("node cannot open it either:", error.message);
      }
      throw new Error(`delivery ${i}: ${receipt.error ?? receipt.payload.message}`);
    }
    const handed = world.relay.requests((r) => r.transactionId === id)[0].at;
    const received = world.relay.requests((r) => r.path === `/v1/transactions/${id}/received`)[0].at;
    rows.push({ total: receipt.at - delivery.postedAt, waiting: handed - delivery.postedAt, opening: received - handed,
      applying: receipt.at - received });
  }
  const legs = ["total", "waiting", "opening", "applying"];
  console.log(`${count} deliveries, posted at the relay -> receipt at the website simulator (ms)`);
  console.log(["leg", "median", "p95", "min", "max"].map((c) => c.padStart(10)).join(""));
  for (const leg of legs) {
    const values = rows.map((r) => r[leg]);
    console.log([leg, quantile(values, 0.5), quantile(values, 0.95), Math.min(...values), Math.max(...values)]
      .map((c, i) => (i === 0 ? c : c.toFixed(0)).toString().padStart(10)).join(""));
  }
} finally {
  await world.close();
}

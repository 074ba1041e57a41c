// Kill points for the crash tests: gdb attached to the running program stops
// it at a rename of one of its state files (see killpoint.py) and kills it
// there, or holds it until the test lets it go on.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const script = new URL("./killpoint.py", import.meta.url).pathname;

async function until(file, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

export async function armKillPoint(pid, { after = "", target, nth = 1, when = "after", action = "kill" }) {
  const signals = mkdtempSync(join(tmpdir(), "korvane-kill-"));
  let output = "";
  const gdb = spawn("gdb", ["-q", "-batch", "-nx", "-p", String(pid), "-x", script], {
    env: { ...process.env, KP_AFTER: after, KP_TARGET: target, KP_NTH: String(nth), KP_WHEN: when,
      KP_ACTION: action, KP_SIGNALS: signals },
    stdio: ["ignore", "pipe", "pipe"],
  });
  gdb.stdout.on("data", (piece) => { output += piece; });
  gdb.stderr.on("data", (piece) => { output += piece; });
  const ended = new Promise((resolve) => gdb.once("exit", resolve));
  await Promise.race([
    until(join(signals, "armed"), 60_000, "gdb to attach"),
    ended.then(() => { throw new Error(`gdb ended before it was armed:\n${output}`); }),
  ]);
  return {
    hit: () => until(join(signals, "hit"), 60_000, "the held kill point"),
    go: () => writeFileSync(join(signals, "go"), "go"),
    ended,
    output: () => output,
  };
}

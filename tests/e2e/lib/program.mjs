// The program as a user runs it, for the end-to-end tests: the test build
// (korvane-desktop-e2e) started on an X server of its own (Xvfb) with a
// throw-away home, runtime folder, state and evidence folders, pointed at
// the relay simulator and trusting only the test authority. A test reads
// what the user and the tools see: the control page (through the driver
// folder, see tests/e2e/program/driver.cpp), current.json, the state file
// and a screenshot of the screen.
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const programPath = process.env.KORVANE_E2E_PROGRAM;

export async function startDisplay({ width = 1280, height = 800 } = {}) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let stderr = "";
  xvfb.stderr.on("data", (piece) => { stderr += piece; });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (piece) => {
      text += piece;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}: ${stderr}`)));
  });
  return {
    display,
    width,
    height,
    stop: async () => {
      if (xvfb.exitCode !== null) return;
      const ended = new Promise((resolve) => xvfb.once("exit", resolve));
      xvfb.kill("SIGTERM");
      await ended;
    },
  };
}

function run(command, args, options = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { maxBuffer: 64 << 20, ...options }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code ?? 1 : 0, signal: error?.signal ?? null, stdout, stderr }));
  });
}

export class ProgramSession {
  // relay: { origin, authority } of the relay simulator.
  constructor({ display, relay, root }) {
    this.display = display;
    this.relay = relay;
    this.root = root ?? mkdtempSync(join(tmpdir(), "korvane-e2e-"));
    this.home = join(this.root, "home");
    this.stateDir = join(this.root, "state");
    this.evidenceDir = join(this.root, "evidence");
    this.driverDir = join(this.root, "driver");
    this.runtimeDir = join(this.root, "runtime");
    for (const folder of [this.home, this.stateDir, this.evidenceDir, this.driverDir, this.runtimeDir])
      mkdirSync(folder, { recursive: true, mode: 0o700 });
    this.serial = 0;
    this.process = null;
    this.output = "";
  }

  get env() {
    return {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtimeDir,
      XDG_CONFIG_HOME: join(this.home, ".config"),
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_CACHE_HOME: join(this.home, ".cache"),
      DISPLAY: this.display.display,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      KORVANE_STATE_DIR: this.stateDir,
      KORVANE_EVIDENCE_DIR: this.evidenceDir,
      KORVANE_E2E_DRIVER_DIR: this.driverDir,
      KORVANE_E2E_RELAY_ORIGIN: this.relay.origin,
      KORVANE_E2E_RELAY_TRUST: this.relay.authority,
    };
  }

  // Starts the program; resolves once the control page answers the driver.
  async start(args = []) {
    this.output = "";
    const child = spawn(programPath, args, { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (piece) => { this.output += piece; });
    child.stderr.on("data", (piece) => { this.output += piece; });
    this.process = child;
    this.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    await this.waitFor("document.querySelector('.connection-panel, main') !== null", { timeoutMs: 90_000, what: "the control page" });
    return this;
  }

  // A second launch, as the desktop does when the website opens a link.
  launchAgain(args) {
    return run(programPath, args, { env: this.env, timeout: 20_000 });
  }

  // Runs `body` as an async function in the control page (or the first
  // wallpaper page); answers its value.
  async page(body, { timeoutMs = 10_000, wallpaper = false } = {}) {
    const name = String(++this.serial).padStart(6, "0") + (wallpaper ? "-wallpaper" : "");
    const partial = join(this.driverDir, `${name}.partial`);
    writeFileSync(partial, body);
    renameSync(partial, join(this.driverDir, `${name}.js`));
    const answer = join(this.driverDir, `${name}.json`);
    const deadline = Date.now() + timeoutMs;
    while (!existsSync(answer)) {
      if (this.process?.exitCode !== null && this.process?.exitCode !== undefined || this.process?.signalCode)
        throw new Error(`the program ended while the page ran a script:\n${this.output}`);
      if (Date.now() > deadline) throw new Error(`the control page did not answer within ${timeoutMs} ms`);
      await sleep(20);
    }
    const result = JSON.parse(readFileSync(answer, "utf8"));
    if (!result.ok) throw new Error(`script failed in the control page: ${result.error}`);
    return result.value;
  }

  // Waits until an expression is truthy in the control page; answers its value.
  async waitFor(expression, { timeoutMs = 30_000, what = expression } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await this.page(`return (${expression}) || null;`, { timeoutMs: Math.max(1000, deadline - Date.now()) });
        if (last) return last;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
      if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}\n${this.output}`);
      await sleep(100);
    }
  }

  // Clicks the button whose text contains `text`, as the user does.
  async click(text) {
    const clicked = await this.page(`
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes(${JSON.stringify(text)}));
      if (!button || button.disabled) return false;
      button.click();
      return true;`);
    if (!clicked) throw new Error(`no enabled button "${text}" in the control page`);
  }

  connectionMessage() {
    return this.page(`return document.querySelector(".connection-message")?.textContent ?? null;`);
  }

  status() {
    const file = join(this.evidenceDir, "current.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  }

  stateFile(name = "state-v1.json") {
    const file = join(this.stateDir, name);
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  }

  stateFolder() {
    return readdirSync(this.stateDir).sort();
  }

  async screenshot(file) {
    const taken = await run("import", ["-display", this.display.display, "-window", "root", file]);
    if (taken.code !== 0) throw new Error(`screenshot failed: ${taken.stderr}`);
    return file;
  }

  async kill(signal = "SIGKILL") {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode) return this.exited;
    this.process.kill(signal);
    return this.exited;
  }

  // Ends the program as the tray's quit item would, else by signal.
  async stop() {
    if (!this.process) return;
    const ended = await Promise.race([
      (async () => { this.process.kill("SIGTERM"); return this.exited; })(),
      sleep(10_000).then(() => null),
    ]);
    if (!ended) await this.kill("SIGKILL");
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

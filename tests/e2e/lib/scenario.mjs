// What the end-to-end scenarios share: a relay and a website simulator, an X
// server, the program started on it as a user starts it, paired through a
// link and the consent in the control page.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeTestAuthority } from "./certificates.mjs";
import { RelaySimulator } from "./relay.mjs";
import { WebsiteSimulator } from "./website.mjs";
import { ProgramSession, startDisplay } from "./program.mjs";
import { calculateJwkThumbprint } from "./jose.mjs";

export async function openWorld({ width = 1280, height = 800 } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "korvane-world-"));
  const authority = makeTestAuthority(folder);
  const relay = await new RelaySimulator({ tls: authority }).start();
  const website = await new WebsiteSimulator({ relay }).init();
  const display = await startDisplay({ width, height });
  const session = new ProgramSession({ display, relay: { origin: relay.origin, authority: authority.authority } });
  return {
    folder, authority, relay, website, display, session,
    async close() {
      await session.stop().catch(() => {});
      await display.stop();
      await relay.stop();
      session.remove();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Polls current.json, which the monitor rewrites every 3 s.
export async function waitForStatus(session, predicate, { timeoutMs = 30_000, what = "status" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let status = null;
  for (;;) {
    try {
      status = session.status();
      if (status && predicate(status)) return status;
    } catch {
      // caught mid-write by another reader; the writer renames, so rare
    }
    if (Date.now() > deadline)
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last status ${JSON.stringify(status)}\n${session.output}`);
    await sleep(200);
  }
}

export function shownDisplays(status) {
  const enabled = status.displays.filter((d) => !status.disabled.includes(d.id));
  return enabled.length > 0 && enabled.every((d) => d.ready && d.report?.generation === status.generation);
}

// The interface language as the user picks it, so the page's texts are the
// Chinese ones the tests compare.
export async function chooseChinese(session) {
  await session.page(`
    const select = document.querySelector(".language-control select");
    if (select.value !== "zh-CN") {
      select.value = "zh-CN";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    }
    return true;`);
  await session.waitFor(`document.documentElement.lang === "zh-CN" && !document.querySelector(".language-control select").disabled`,
    { what: "the Chinese interface" });
}

// The connection code the website shows beside its offer.
export async function connectionCode(jwk) {
  const hash = Buffer.from(await calculateJwkThumbprint(jwk, "sha256"), "base64url");
  const digits = hash.subarray(0, 8).toString("hex").toUpperCase();
  return [0, 4, 8, 12].map((at) => digits.slice(at, at + 4)).join(" · ");
}

// A pairing as the user makes it: the website opens its link (a second
// launch of the program), the control page shows the consent with the
// website's origin and code, the user allows it.
export async function pairThroughPage(world) {
  const { session, website } = world;
  const offer = website.offer();
  const handed = await session.launchAgain([offer.link]);
  assert.equal(handed.code, 0, `the second launch ends with 0: ${handed.stderr}`);
  const consent = await session.waitFor(`(() => {
      const box = document.querySelector(".pair-consent");
      const code = box?.querySelector(".connection-code")?.textContent;
      return box && code ? { origin: box.querySelector(".connection-origin").textContent, code } : null;
    })()`, { what: "the consent with its connection code" });
  assert.equal(consent.origin, website.origin);
  assert.equal(consent.code, await connectionCode(website.browser.publicJwk));
  await session.page(`document.querySelector(".pair-consent button.connect-primary").click(); return true;`);
  await world.relay.waitFor(() => website.connectionFor(offer) !== null, 20_000, "the pairing confirmed at the relay");
  await session.waitFor(`document.querySelector(".connection-summary .connection-origin")?.textContent === ${JSON.stringify(website.origin)}`,
    { what: "the connected view" });
  return { offer, connection: website.connectionFor(offer) };
}

export function inboxReads(relay, deviceId) {
  return relay.requests((r) => r.method === "GET" && r.path === `/v1/devices/${deviceId}/inbox`).length;
}

// The device's keys and envelopes on Chromium's web cryptography, against a
// website side running on Node's: keys made and exported in the page work for
// the website, and what the website sends opens in the page.
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { base64url, compactVerify, importJWK, type JWK } from "jose";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { DeliveryReceipt, DeviceKeys } from "../control/records";
import { connectionCode } from "../control/keys";
import { bundleFixture, launchBrowser, openPage } from "./browser";
import { pairedWebsite, signingPair } from "./website";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const script = await bundleFixture(here("./fixtures/envelope-page.ts"));
  browser = await launchBrowser();
  page = await openPage(browser, {
    "/index.html": { body: '<!doctype html><meta charset="utf-8"><script src="/page.js"></script>', type: "text/html" },
    "/page.js": { body: script, type: "text/javascript; charset=utf-8" },
  });
});

afterAll(async () => {
  await browser?.close();
});

type Outcome = { ok: true; value: any } | { ok: false; message: string; code?: string };

// Runs one of the page's functions; an error comes back as its message and jose code.
function inPage(name: string, ...args: unknown[]): Promise<Outcome> {
  return page.evaluate(
    async ([fn, list]) => {
      try {
        return { ok: true as const, value: await (envelope as any)[fn](...list) };
      } catch (error) {
        return { ok: false as const, message: (error as Error).message, code: (error as { code?: string }).code };
      }
    },
    [name, args] as const,
  );
}

async function valueInPage(name: string, ...args: unknown[]) {
  const outcome = await inPage(name, ...args);
  if (!outcome.ok) throw new Error(`${name} failed in the page: ${outcome.message}`);
  return outcome.value;
}

const connectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
const deliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const now = Date.UTC(2024, 0, 1);

describe("device envelopes in Chromium", () => {
  it("makes keys the website can use and opens, signs and proves with them", async () => {
    const keys: DeviceKeys = await valueInPage("createDeviceKeys");
    expect(Object.keys(keys.encryptionPublic).sort()).toEqual(["e", "kty", "n"]);
    expect(Object.keys(keys.signingPrivate).sort()).toEqual(["crv", "d", "kty", "x", "y"]);
    expect(base64url.decode(keys.encryptionPublic.n!)).toHaveLength(256);
    expect(await valueInPage("connectionCode", keys.signingPublic)).toBe(await connectionCode(keys.signingPublic));

    const website = await pairedWebsite(keys, connectionId);
    const bundle = { format: "vantrel.backup", schemaVersion: 1, appVersion: "1.4.0", config: { revision: 3, title: "\u6668" } };
    const payload = {
      protocol: 1,
      id: deliveryId,
      connectionId,
      deviceId: keys.deviceId,
      revision: 3,
      digest: createHash("sha256").update(JSON.stringify({ format: "vantrel.backup", schemaVersion: 1, config: bundle.config })).digest("hex"),
      issuedAt: now,
      expiresAt: now + 600_000,
      bundle,
    };
    const jwe = await website.applyEnvelope(payload);
    expect(await valueInPage("openApplyEnvelope", jwe, keys, website.connection, now)).toEqual(payload);

    const impostor = await signingPair();
    const forged = await website.applyEnvelope(payload, { signer: impostor.privateKey });
    expect(await inPage("openApplyEnvelope", forged, keys, website.connection, now)).toMatchObject({
      ok: false,
      code: "ERR_JWS_SIGNATURE_VERIFICATION_FAILED",
    });

    const receipt: DeliveryReceipt = {
      protocol: 1,
      id: deliveryId,
      connectionId,
      deviceId: keys.deviceId,
      revision: 3,
      digest: payload.digest,
      status: "applied",
      screens: [{ name: "HDMI-1", ready: true, error: null }],
      message: "",
      appliedAt: now + 5_000,
    };
    const jws: string = await valueInPage("signReceipt", receipt, keys);
    const devicePublic = await importJWK(website.connection.signingPublic as JWK, "ES256");
    const verified = await compactVerify(jws, devicePublic, { algorithms: ["ES256"] });
    expect(verified.protectedHeader).toEqual({ alg: "ES256", typ: "vantrel-receipt+jws" });
    expect(JSON.parse(new TextDecoder().decode(verified.payload))).toEqual(receipt);
    const transaction = { id: deliveryId, connectionId, deviceId: keys.deviceId, revision: 3, digest: payload.digest, jwe };
    expect(await valueInPage("verifyStoredReceipt", jws, website.connection, transaction)).toEqual(receipt);

    const challengeText = JSON.stringify({ id: deliveryId, deviceId: keys.deviceId, origin: "https://plan.example", browserThumbprint: "t" });
    const challenge = await valueInPage("openPairingChallenge", await website.pairingChallenge(challengeText), keys);
    const proof: string = await valueInPage("signPairingProof", challenge, keys);
    const proved = await compactVerify(proof, devicePublic, { algorithms: ["ES256"] });
    expect(new TextDecoder().decode(proved.payload)).toBe(challengeText);
  });
});

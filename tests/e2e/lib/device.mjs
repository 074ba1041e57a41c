// A bare device for checking the simulators by themselves: it makes relay
// calls with node's HTTPS client trusting the test authority, pairs, opens
// deliveries and signs receipts, with jose and nothing of the program's.
// The real device under test is the program; this one only proves that the
// simulators speak the protocol before the program is put against them.
import { request } from "node:https";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import {
  CompactSign, calculateJwkThumbprint, compactDecrypt, compactVerify, exportJWK, generateKeyPair, importJWK,
} from "./jose.mjs";

export function relayCall({ origin, authority }, method, path, token, body) {
  const url = new URL(path, origin);
  const text = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const call = request(url, {
      method,
      ca: readFileSync(authority),
      headers: { authorization: `Bearer ${token}`, ...(text ? { "content-type": "application/json" } : {}) },
    }, (response) => {
      const pieces = [];
      response.on("data", (piece) => pieces.push(piece));
      response.on("end", () => {
        const raw = Buffer.concat(pieces).toString("utf8");
        let data = null;
        try { data = raw === "" ? null : JSON.parse(raw); } catch { data = raw; }
        resolve({ status: response.statusCode, data, headers: response.headers });
      });
      response.on("error", reject);
    });
    call.on("error", reject);
    call.end(text);
  });
}

const strip = ({ alg, use, key_ops, ext, ...jwk }) => jwk;

export async function makeDevice() {
  const rsa = await generateKeyPair("RSA-OAEP-256", { modulusLength: 2048, extractable: true });
  const ec = await generateKeyPair("ES256", { extractable: true });
  return {
    deviceId: randomUUID(),
    token: randomBytes(32).toString("base64url"),
    encryptionPublic: strip(await exportJWK(rsa.publicKey)),
    encryptionPrivate: rsa.privateKey,
    signingPublic: strip(await exportJWK(ec.publicKey)),
    signingPrivate: ec.privateKey,
  };
}

const decoder = new TextDecoder("utf-8", { fatal: true });

export async function pair(relay, device, offer) {
  const read = await relayCall(relay, "GET", `/v1/pairings/${offer.id}`, offer.claimToken);
  if (read.status !== 200) throw new Error(`pairing read ${read.status}`);
  const claim = await relayCall(relay, "POST", `/v1/pairings/${offer.id}/claim`, offer.claimToken, {
    deviceId: device.deviceId, deviceToken: device.token,
    encryptionPublic: device.encryptionPublic, signingPublic: device.signingPublic,
  });
  if (claim.status !== 200) throw new Error(`claim ${claim.status}`);
  const opened = await compactDecrypt(claim.data.challenge, device.encryptionPrivate,
    { keyManagementAlgorithms: ["RSA-OAEP-256"], contentEncryptionAlgorithms: ["A256GCM"] });
  if (opened.protectedHeader.typ !== "vantrel-proof+jwe") throw new Error("challenge typ");
  const challenge = JSON.parse(decoder.decode(opened.plaintext));
  if (challenge.id !== offer.id || challenge.deviceId !== device.deviceId ||
      challenge.origin !== read.data.origin ||
      challenge.browserThumbprint !== await calculateJwkThumbprint(read.data.browserPublic, "sha256"))
    throw new Error("challenge does not match the offer");
  const proof = await new CompactSign(new TextEncoder().encode(JSON.stringify(challenge)))
    .setProtectedHeader({ alg: "ES256", typ: "vantrel-proof+jws" }).sign(device.signingPrivate);
  const confirm = await relayCall(relay, "POST", `/v1/pairings/${offer.id}/confirm`, offer.claimToken, { proof });
  if (confirm.status !== 200) throw new Error(`confirm ${confirm.status} ${JSON.stringify(confirm.data)}`);
  return confirm.data.connection;
}

export async function openDelivery(device, connection, transaction) {
  const opened = await compactDecrypt(transaction.jwe, device.encryptionPrivate,
    { keyManagementAlgorithms: ["RSA-OAEP-256"], contentEncryptionAlgorithms: ["A256GCM"] });
  if (opened.protectedHeader.typ !== "vantrel-apply+jwe") throw new Error("envelope typ");
  const verified = await compactVerify(decoder.decode(opened.plaintext),
    await importJWK(connection.browserPublic, "ES256"), { algorithms: ["ES256"] });
  if (verified.protectedHeader.typ !== "vantrel-apply+jws") throw new Error("statement typ");
  const payload = JSON.parse(decoder.decode(verified.payload));
  const { format, schemaVersion, config, assets } = payload.bundle;
  const digest = createHash("sha256").update(JSON.stringify({ format, schemaVersion, config, assets })).digest("hex");
  if (digest !== payload.digest) throw new Error("digest");
  return payload;
}

export function signReceipt(device, fields) {
  return new CompactSign(new TextEncoder().encode(JSON.stringify(fields)))
    .setProtectedHeader({ alg: "ES256", typ: "vantrel-receipt+jws" }).sign(device.signingPrivate);
}

// A relay on the loopback interface, speaking the relay protocol the program
// uses over HTTPS: pairing read, claim and confirm, the device's inbox, the
// received mark, the receipt post and disconnect, each with its bearer-token
// rule. The website simulator works it from the same process through the
// methods below; the program reaches it only over the network.
//
// Fault switches make it misbehave the way a real relay or network can:
// down (nothing listens), slow past the client's time-out, an error status,
// a redirect, an answer over the client's cap and a body that stalls.
import { createServer } from "node:https";
import { performance } from "node:perf_hooks";
import { readFileSync } from "node:fs";
import { CompactEncrypt, compactVerify, calculateJwkThumbprint, importJWK } from "./jose.mjs";
import { contentKey } from "./website.mjs";

const uuidPattern = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const routes = [
  ["GET", new RegExp(`^/v1/pairings/(${uuidPattern})$`), "readPairing"],
  ["POST", new RegExp(`^/v1/pairings/(${uuidPattern})/claim$`), "claim"],
  ["POST", new RegExp(`^/v1/pairings/(${uuidPattern})/confirm$`), "confirm"],
  ["GET", new RegExp(`^/v1/devices/(${uuidPattern})/inbox$`), "inbox"],
  ["POST", new RegExp(`^/v1/transactions/(${uuidPattern})/received$`), "received"],
  ["POST", new RegExp(`^/v1/transactions/(${uuidPattern})/receipt$`), "receipt"],
  ["DELETE", new RegExp(`^/v1/connections/(${uuidPattern})$`), "disconnect"],
];

// The program's answer cap is 24 MiB + 4 KiB; one byte more is over it.
export const answerCap = 25_169_920;
const maxRequestBody = 1 << 20;

class RelayRefusal extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function drained(response) {
  return new Promise((resolve) => {
    const done = () => {
      response.off("drain", done);
      response.off("close", done);
      resolve();
    };
    response.on("drain", done);
    response.on("close", done);
  });
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function isJwk(value, kty) {
  return value !== null && typeof value === "object" && !Array.isArray(value) && value.kty === kty;
}

export class RelaySimulator {
  // tls: { certificate, key } (PEM file paths); clock: epoch milliseconds.
  constructor({ tls, clock = () => Date.now() }) {
    this.tls = { cert: readFileSync(tls.certificate), key: readFileSync(tls.key) };
    this.clock = clock;
    this.pairings = new Map();
    this.devices = new Map();
    this.connections = new Map();
    this.transactions = new Map();
    this.log = [];
    this.faults = [];
    // Pairing challenges sealed with a content key that begins with a zero
    // byte, which WebKitGTK's RSA-OAEP answers one byte short.
    this.challengeKeyLeadingZero = false;
    this.receiptListeners = [];
    this.sockets = new Set();
    this.server = null;
    this.port = 0;
    this.isDown = false;
    this.waiters = new Set();
  }

  get origin() {
    return `https://127.0.0.1:${this.port}`;
  }

  async start(port = 0) {
    await this.#listen(port);
    return this;
  }

  async #listen(port) {
    this.server = createServer(this.tls, (request, response) => this.#handle(request, response));
    this.server.on("connection", (socket) => {
      this.sockets.add(socket);
      socket.on("close", () => this.sockets.delete(socket));
    });
    // A client that gives up mid-handshake is no concern of the relay's.
    this.server.on("tlsClientError", () => {});
    await new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(port, "127.0.0.1", () => {
        this.server.off("error", reject);
        resolve();
      });
    });
    this.port = this.server.address().port;
  }

  async #close() {
    const server = this.server;
    this.server = null;
    if (!server) return;
    const closed = new Promise((resolve) => server.close(resolve));
    for (const socket of this.sockets) socket.destroy();
    this.sockets.clear();
    await closed;
  }

  async stop() {
    for (const waiter of this.waiters) waiter.reject(new Error("relay simulator stopped"));
    this.waiters.clear();
    await this.#close();
  }

  // Down: nothing listens on the port, so a connection is refused. Up again
  // listens on the same port.
  async setDown(down) {
    if (down === this.isDown) return;
    this.isDown = down;
    if (down) await this.#close();
    else await this.#listen(this.port);
  }

  // A fault answers the next `count` requests that `match` selects (every
  // request when no match is given) in place of the relay:
  //   { kind: "status", status: 500, body: {...} }  an error answer
  //   { kind: "redirect", status: 307 }             a redirect with an empty body
  //   { kind: "slow", delayMs }                     nothing at all for delayMs, then the real answer
  //   { kind: "overlong" }                          a 200 answer one byte over the client's cap
  //   { kind: "stalled" }                           a 200 head and half a body, then silence
  // match: a function (method, path) => boolean, or a text the "METHOD path"
  // line must contain.
  addFault(fault) {
    const entry = { count: Infinity, ...fault };
    this.faults.push(entry);
    return entry;
  }

  clearFaults() {
    this.faults = [];
  }

  #takeFault(method, path) {
    for (const fault of this.faults) {
      if (fault.count <= 0) continue;
      const line = `${method} ${path}`;
      const hit =
        fault.match === undefined ||
        (typeof fault.match === "function" ? fault.match(method, path) : line.includes(fault.match));
      if (!hit) continue;
      fault.count -= 1;
      return fault;
    }
    return null;
  }

  // ----- the website's side -----

  addPairing({ id, claimToken, protocol = 1, expiresAt, origin, browserPublic, ...rest }) {
    this.pairings.set(id.toLowerCase(), {
      record: { protocol, id, expiresAt, origin, browserPublic, ...rest },
      claimToken,
      claim: null,
      connectionId: null,
    });
  }

  // The connection made by confirming a pairing, or null.
  connectionForPairing(pairingId) {
    const pairing = this.pairings.get(pairingId.toLowerCase());
    return pairing?.connectionId ? this.connections.get(pairing.connectionId) ?? null : null;
  }

  // Queues a transaction in a device's inbox exactly as given: the relay does
  // not look inside, so a test can queue what a faulty or hostile website
  // would.
  pushTransaction(deviceId, transaction) {
    const device = this.devices.get(deviceId.toLowerCase());
    if (!device) throw new Error(`no device ${deviceId} at the relay`);
    const entry = { transaction, deviceId: deviceId.toLowerCase(), received: [], receipts: [], postedAt: performance.now() };
    this.transactions.set(transaction.id.toLowerCase(), entry);
    device.inbox.push(entry);
    this.#wake();
    return entry;
  }

  onReceipt(listener) {
    this.receiptListeners.push(listener);
  }

  requests(filter = () => true) {
    return this.log.filter(filter);
  }

  // Resolves once `predicate()` holds; checked after every request and every
  // queued transaction.
  waitFor(predicate, timeoutMs = 30_000, what = "relay condition") {
    if (predicate()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const waiter = {
        predicate,
        resolve: () => {
          clearTimeout(waiter.timer);
          resolve();
        },
        reject: (error) => {
          clearTimeout(waiter.timer);
          reject(error);
        },
      };
      waiter.timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`));
      }, timeoutMs);
      this.waiters.add(waiter);
    });
  }

  // Re-checks the waiting conditions; for state changed outside a request.
  notify() {
    this.#wake();
  }

  #wake() {
    for (const waiter of [...this.waiters]) {
      let done = false;
      try {
        done = waiter.predicate();
      } catch (error) {
        this.waiters.delete(waiter);
        waiter.reject(error);
        continue;
      }
      if (done) {
        this.waiters.delete(waiter);
        waiter.resolve();
      }
    }
  }

  // ----- HTTP -----

  async #handle(request, response) {
    const method = request.method;
    const path = request.url;
    const entry = { at: performance.now(), method, path, authorization: request.headers.authorization ?? null,
      contentType: request.headers["content-type"] ?? null, status: 0, fault: null, body: null };
    this.log.push(entry);
    let body;
    try {
      body = await this.#readBody(request);
    } catch {
      entry.status = 413;
      this.#send(response, 413, { error: "request too large" });
      this.#wake();
      return;
    }
    entry.body = body;
    const fault = this.#takeFault(method, path);
    if (fault) {
      entry.fault = fault.kind;
      this.#wake();
      const handled = await this.#misbehave(fault, response, entry);
      if (handled) {
        this.#wake();
        return;
      }
    }
    let status = 200;
    let answer;
    try {
      answer = await this.#route(method, path, request.headers.authorization, body);
    } catch (error) {
      if (!(error instanceof RelayRefusal)) throw error;
      status = error.status;
      answer = { error: error.message };
    }
    entry.status = status;
    if (answer?.transaction) entry.transactionId = answer.transaction.id;
    if (!response.destroyed) this.#send(response, status, answer);
    this.#wake();
  }

  #readBody(request) {
    return new Promise((resolve, reject) => {
      const pieces = [];
      let size = 0;
      request.on("data", (piece) => {
        size += piece.length;
        if (size > maxRequestBody) {
          reject(new Error("too large"));
          request.destroy();
          return;
        }
        pieces.push(piece);
      });
      request.on("end", () => resolve(Buffer.concat(pieces).toString("utf8")));
      request.on("error", reject);
    });
  }

  #send(response, status, value) {
    const text = JSON.stringify(value);
    response.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
    response.end(text);
  }

  // Answers true when the fault answered in place of the relay.
  async #misbehave(fault, response, entry) {
    switch (fault.kind) {
      case "status": {
        entry.status = fault.status ?? 500;
        this.#send(response, entry.status, fault.body ?? {});
        return true;
      }
      case "redirect": {
        entry.status = fault.status ?? 307;
        response.writeHead(entry.status, { location: `${this.origin}/v1/redirected`, "content-length": 0 });
        response.end();
        return true;
      }
      case "slow": {
        await new Promise((resolve) => setTimeout(resolve, fault.delayMs ?? 16_000));
        return response.destroyed;
      }
      case "overlong": {
        entry.status = 200;
        const length = answerCap + 1;
        response.writeHead(200, { "content-type": "application/json", "content-length": length });
        const head = '{"pad":"';
        const tail = '"}';
        response.write(head);
        const chunk = "x".repeat(1 << 20);
        let left = length - head.length - tail.length;
        while (left > 0 && !response.destroyed) {
          const piece = left >= chunk.length ? chunk : chunk.slice(0, left);
          left -= piece.length;
          if (!response.write(piece)) await drained(response);
        }
        if (!response.destroyed) response.end(tail);
        return true;
      }
      case "stalled": {
        entry.status = 200;
        response.writeHead(200, { "content-type": "application/json", "content-length": 4096 });
        response.write('{"transaction":');
        // Silence until the client gives up.
        await new Promise((resolve) => response.once("close", resolve));
        return true;
      }
      default:
        throw new Error(`unknown fault ${fault.kind}`);
    }
  }

  #bearer(authorization) {
    const match = /^Bearer ([A-Za-z0-9_-]{43})$/.exec(authorization ?? "");
    if (!match) throw new RelayRefusal(401, "missing or malformed bearer token");
    return match[1];
  }

  #json(body) {
    if (body === "") throw new RelayRefusal(400, "a JSON body is required");
    try {
      return JSON.parse(body);
    } catch {
      throw new RelayRefusal(400, "the body is not JSON");
    }
  }

  async #route(method, path, authorization, body) {
    for (const [routeMethod, pattern, handler] of routes) {
      const match = pattern.exec(path);
      if (match && routeMethod === method) return this[`_${handler}`](match[1].toLowerCase(), authorization, body);
    }
    throw new RelayRefusal(404, "no such relay call");
  }

  #pairing(id, authorization) {
    const pairing = this.pairings.get(id);
    if (!pairing) throw new RelayRefusal(404, "no such pairing");
    if (this.#bearer(authorization) !== pairing.claimToken) throw new RelayRefusal(401, "wrong claim token");
    if (pairing.connectionId) throw new RelayRefusal(410, "pairing already confirmed");
    if (pairing.record.expiresAt <= this.clock()) throw new RelayRefusal(410, "pairing expired");
    return pairing;
  }

  #device(authorization) {
    const token = this.#bearer(authorization);
    for (const device of this.devices.values()) if (device.token === token) return device;
    throw new RelayRefusal(401, "unknown device token");
  }

  _readPairing(id, authorization) {
    return this.#pairing(id, authorization).record;
  }

  async _claim(id, authorization, body) {
    const pairing = this.#pairing(id, authorization);
    const claim = this.#json(body);
    const { deviceId, deviceToken, encryptionPublic, signingPublic } = claim ?? {};
    if (typeof deviceId !== "string" || !new RegExp(`^${uuidPattern}$`).test(deviceId) ||
        typeof deviceToken !== "string" || !/^[A-Za-z0-9_-]{43}$/.test(deviceToken) ||
        !isJwk(encryptionPublic, "RSA") || !isJwk(signingPublic, "EC") ||
        "d" in encryptionPublic || "d" in signingPublic)
      throw new RelayRefusal(400, "malformed claim");
    const challenge = {
      id: pairing.record.id,
      deviceId,
      origin: pairing.record.origin,
      browserThumbprint: await calculateJwkThumbprint(pairing.record.browserPublic, "sha256"),
      nonce: crypto.randomUUID(),
    };
    const key = await importJWK(encryptionPublic, "RSA-OAEP-256");
    const jwe = await new CompactEncrypt(new TextEncoder().encode(JSON.stringify(challenge)))
      .setProtectedHeader({ alg: "RSA-OAEP-256", enc: "A256GCM", typ: "vantrel-proof+jwe" })
      .setContentEncryptionKey(contentKey(this.challengeKeyLeadingZero))
      .encrypt(key);
    pairing.claim = { deviceId, deviceToken, encryptionPublic, signingPublic, challenge };
    return { challenge: jwe };
  }

  async _confirm(id, authorization, body) {
    const pairing = this.#pairing(id, authorization);
    if (!pairing.claim) throw new RelayRefusal(409, "pairing not claimed");
    const { proof } = this.#json(body) ?? {};
    if (typeof proof !== "string") throw new RelayRefusal(400, "malformed proof");
    const [headerPart] = proof.split(".");
    if (Buffer.from(headerPart, "base64url").toString("utf8") !== '{"alg":"ES256","typ":"vantrel-proof+jws"}')
      throw new RelayRefusal(400, "proof header is not the device's");
    let signed;
    try {
      const key = await importJWK(pairing.claim.signingPublic, "ES256");
      signed = await compactVerify(proof, key, { algorithms: ["ES256"] });
    } catch {
      throw new RelayRefusal(401, "proof signature does not verify");
    }
    if (!sameJson(JSON.parse(new TextDecoder().decode(signed.payload)), pairing.claim.challenge))
      throw new RelayRefusal(401, "proof does not sign the challenge");

    const { deviceId, deviceToken, encryptionPublic, signingPublic } = pairing.claim;
    const connection = {
      id: crypto.randomUUID(),
      origin: pairing.record.origin,
      deviceId,
      browserPublic: pairing.record.browserPublic,
      signingPublic,
      createdAt: this.clock(),
    };
    this.connections.set(connection.id, { ...connection, encryptionPublic, pairingId: id, open: true });
    pairing.connectionId = connection.id;
    this.devices.set(deviceId.toLowerCase(), { deviceId: deviceId.toLowerCase(), token: deviceToken,
      connectionId: connection.id, inbox: [] });
    return { connection };
  }

  _inbox(id, authorization) {
    const device = this.#device(authorization);
    if (device.deviceId !== id) throw new RelayRefusal(403, "not this device's inbox");
    const waiting = device.inbox.find((entry) => entry.receipts.length === 0 || entry.requeued);
    return { transaction: waiting ? waiting.transaction : null };
  }

  #transaction(id, authorization) {
    const device = this.#device(authorization);
    const entry = this.transactions.get(id);
    if (!entry) throw new RelayRefusal(404, "no such transaction");
    if (entry.deviceId !== device.deviceId) throw new RelayRefusal(403, "not this device's transaction");
    return entry;
  }

  _received(id, authorization) {
    const entry = this.#transaction(id, authorization);
    entry.received.push(performance.now());
    return { ok: true };
  }

  _receipt(id, authorization, body) {
    const entry = this.#transaction(id, authorization);
    const { receipt } = this.#json(body) ?? {};
    if (typeof receipt !== "string") throw new RelayRefusal(400, "malformed receipt");
    const at = performance.now();
    entry.receipts.push({ receipt, at });
    entry.requeued = false;
    for (const listener of this.receiptListeners) listener(entry, receipt, at);
    return { ok: true };
  }

  _disconnect(id, authorization) {
    const device = this.#device(authorization);
    const connection = this.connections.get(id);
    if (!connection || !connection.open) throw new RelayRefusal(404, "no such connection");
    if (connection.deviceId.toLowerCase() !== device.deviceId) throw new RelayRefusal(403, "not this device's connection");
    connection.open = false;
    connection.closedAt = this.clock();
    // The device's token dies with its connection.
    this.devices.delete(device.deviceId);
    return { ok: true };
  }

  // Takes a transaction out of its device's inbox, answered or not.
  withdraw(transactionId) {
    const entry = this.transactions.get(transactionId.toLowerCase());
    const device = this.devices.get(entry.deviceId);
    if (device) device.inbox = device.inbox.filter((queued) => queued !== entry);
    entry.requeued = false;
  }

  // Puts an answered transaction back in the inbox, as a relay that lost the
  // receipt (or a replaying attacker) would.
  requeue(transactionId) {
    const entry = this.transactions.get(transactionId.toLowerCase());
    entry.requeued = true;
    this.#wake();
  }
}

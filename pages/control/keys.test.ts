import { base64url } from "jose";
import { describe, expect, it } from "vitest";
import { connectionCode, createDeviceKeys, jwkThumbprint } from "./keys";

// The example key of RFC 7638, section 3.1, and its SHA-256 thumbprint.
const rfcKey = {
  kty: "RSA",
  n:
    "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3o" +
    "knjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZ" +
    "Hzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-" +
    "kEgU8awapJzKnqDKgw",
  e: "AQAB",
  alg: "RS256",
  kid: "2011-04-29",
};
const rfcThumbprint = "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs";

const ecKey = {
  kty: "EC",
  crv: "P-256",
  x: "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
  y: "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0",
};

describe("key thumbprint and connection code", () => {
  it("matches the RFC 7638 example", async () => {
    expect(await jwkThumbprint(rfcKey)).toBe(rfcThumbprint);
    // The first 8 bytes of that hash, upper-case, in groups of four.
    expect(await connectionCode(rfcKey)).toBe("3736 \u00b7 CBB1 \u00b7 787C \u00b7 B830");
  });

  it.each([
    ["members in another order", { y: ecKey.y, x: ecKey.x, kty: "EC", crv: "P-256" }],
    ["extra members", { ...ecKey, alg: "ES256", kid: "browser", use: "sig", d: "c2VjcmV0" }],
  ])("ignores %s", async (_, variant) => {
    expect(await jwkThumbprint(variant)).toBe(await jwkThumbprint(ecKey));
    expect(await connectionCode(variant)).toBe(await connectionCode(ecKey));
  });

  it("tells keys apart", async () => {
    const other = { ...ecKey, x: "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEA" };
    expect(await connectionCode(other)).not.toBe(await connectionCode(ecKey));
    expect(await connectionCode(ecKey)).toMatch(/^[0-9A-F]{4}( \u00b7 [0-9A-F]{4}){3}$/);
  });

  it("refuses a key without its required members", async () => {
    await expect(jwkThumbprint({ kty: "EC", crv: "P-256", x: ecKey.x })).rejects.toMatchObject({ code: "ERR_JWK_INVALID" });
  });
});

const byteLength = (member: string | undefined) => base64url.decode(member ?? "").length;

describe("createDeviceKeys", () => {
  it("makes a v4 identity, a 43-character token and four bare JWKs", async () => {
    const keys = await createDeviceKeys();
    expect(keys.deviceId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(keys.token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(byteLength(keys.token)).toBe(32);

    expect(Object.keys(keys.encryptionPublic).sort()).toEqual(["e", "kty", "n"]);
    expect(Object.keys(keys.encryptionPrivate).sort()).toEqual(["d", "dp", "dq", "e", "kty", "n", "p", "q", "qi"]);
    expect(keys.encryptionPublic).toMatchObject({ kty: "RSA", e: "AQAB" });
    expect(byteLength(keys.encryptionPublic.n) * 8).toBe(2048);
    expect(keys.encryptionPrivate.n).toBe(keys.encryptionPublic.n);

    expect(Object.keys(keys.signingPublic).sort()).toEqual(["crv", "kty", "x", "y"]);
    expect(Object.keys(keys.signingPrivate).sort()).toEqual(["crv", "d", "kty", "x", "y"]);
    expect(keys.signingPublic).toMatchObject({ kty: "EC", crv: "P-256" });
    expect(keys.signingPrivate).toMatchObject(keys.signingPublic);

    const again = await createDeviceKeys();
    expect(again.deviceId).not.toBe(keys.deviceId);
    expect(again.token).not.toBe(keys.token);
    expect(again.signingPublic.x).not.toBe(keys.signingPublic.x);
  });
});

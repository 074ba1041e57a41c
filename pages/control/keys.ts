// The device's identity and key pairs, and the key fingerprints the user and
// the website compare: the JWK thumbprint and the connection code shown while
// a pairing waits for consent.
import { base64url, calculateJwkThumbprint, exportJWK, generateKeyPair, type JWK } from "jose";
import type { DeviceKeys, Jwk } from "./records";

// The website encrypts deliveries to the RSA pair; receipts and pairing proofs
// are signed with the P-256 pair.
export const encryptionAlgorithm = "RSA-OAEP-256";
export const contentEncryption = "A256GCM";
export const signingAlgorithm = "ES256";

// jose's export already leaves out "ext", "key_ops", "use" and "alg", which
// is the form the website and the stored record expect.
const exported = async (key: CryptoKey): Promise<Jwk> => (await exportJWK(key)) as Jwk;

export async function createDeviceKeys(): Promise<DeviceKeys> {
  const [encryption, signing] = await Promise.all([
    generateKeyPair(encryptionAlgorithm, { modulusLength: 2048, extractable: true }),
    generateKeyPair(signingAlgorithm, { extractable: true }),
  ]);
  const [encryptionPublic, encryptionPrivate, signingPublic, signingPrivate] = await Promise.all(
    [encryption.publicKey, encryption.privateKey, signing.publicKey, signing.privateKey].map(exported),
  );
  return {
    deviceId: crypto.randomUUID(),
    token: base64url.encode(crypto.getRandomValues(new Uint8Array(32))),
    encryptionPublic,
    encryptionPrivate,
    signingPublic,
    signingPrivate,
  };
}

// The SHA-256 thumbprint over the key's required members only, so member order
// and extra members (a private part, "alg", "kid") do not change it.
export function jwkThumbprint(jwk: Jwk): Promise<string> {
  return calculateJwkThumbprint(jwk as JWK, "sha256");
}

const separator = " \u00b7 ";

// The first 8 bytes of the thumbprint in four groups of four hexadecimal digits.
export async function connectionCode(jwk: Jwk): Promise<string> {
  const hash = base64url.decode(await jwkThumbprint(jwk));
  const digits = Array.from(hash.subarray(0, 8), (byte) => byte.toString(16).padStart(2, "0"))
    .join("")
    .toUpperCase();
  return (digits.match(/.{4}/g) ?? []).join(separator);
}

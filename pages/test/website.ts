// The website's side of the envelopes, written independently of the page's
// module with jose alone: it signs statements with the browser's key and
// encrypts them to the device, as the paired browser does.
import { CompactEncrypt, CompactSign, exportJWK, generateKeyPair, importJWK, type CryptoKey, type JWK } from "jose";
import type { DeviceKeys, Jwk, WebsiteConnection } from "../control/records";

export interface SignOptions {
  alg?: string;
  typ?: string | undefined;
}

export interface EncryptOptions {
  alg?: string;
  enc?: string;
  typ?: string | undefined;
  // Compresses the plaintext and says so in the protected header.
  zip?: "DEF";
}

const encoder = new TextEncoder();

export async function signingPair(alg = "ES256") {
  const { publicKey, privateKey } = await generateKeyPair(alg, { extractable: true });
  return { publicJwk: (await exportJWK(publicKey)) as Jwk, privateKey };
}

export async function sign(content: string | Uint8Array, key: CryptoKey, options: Required<SignOptions>): Promise<string> {
  const bytes = typeof content === "string" ? encoder.encode(content) : content;
  const header = options.typ === undefined ? { alg: options.alg } : { alg: options.alg, typ: options.typ };
  return new CompactSign(bytes).setProtectedHeader(header).sign(key);
}

export async function encrypt(
  content: string | Uint8Array,
  publicJwk: Jwk,
  options: Required<Omit<EncryptOptions, "zip">> & Pick<EncryptOptions, "zip">,
): Promise<string> {
  const bytes = typeof content === "string" ? encoder.encode(content) : content;
  const key = await importJWK(publicJwk as JWK, options.alg);
  const header = {
    alg: options.alg,
    enc: options.enc,
    ...(options.typ === undefined ? {} : { typ: options.typ }),
    ...(options.zip === undefined ? {} : { zip: options.zip }),
  };
  return new CompactEncrypt(bytes).setProtectedHeader(header).encrypt(key);
}

export interface ApplyOptions {
  statement?: SignOptions;
  envelope?: EncryptOptions;
  // Signs with this key instead of the paired browser's.
  signer?: CryptoKey;
  // Encrypts to this key instead of the device's.
  recipient?: Jwk;
}

// A website paired with `keys`: its connection record, as the relay hands it
// to the device, and the envelopes it sends.
export async function pairedWebsite(keys: DeviceKeys, connectionId: string) {
  const browser = await signingPair();
  const connection: WebsiteConnection = {
    id: connectionId,
    origin: "https://plan.example",
    deviceId: keys.deviceId,
    browserPublic: browser.publicJwk,
    signingPublic: keys.signingPublic,
  };

  async function applyEnvelope(payload: unknown, options: ApplyOptions = {}): Promise<string> {
    const statement = await sign(JSON.stringify(payload), options.signer ?? browser.privateKey, {
      alg: "ES256",
      typ: "vantrel-apply+jws",
      ...options.statement,
    });
    return encrypt(statement, options.recipient ?? keys.encryptionPublic, {
      alg: "RSA-OAEP-256",
      enc: "A256GCM",
      typ: "vantrel-apply+jwe",
      ...options.envelope,
    });
  }

  function pairingChallenge(content: string | Uint8Array, options: EncryptOptions = {}): Promise<string> {
    return encrypt(content, keys.encryptionPublic, {
      alg: "RSA-OAEP-256",
      enc: "A256GCM",
      typ: "vantrel-proof+jwe",
      ...options,
    });
  }

  return { connection, browser, applyEnvelope, pairingChallenge };
}

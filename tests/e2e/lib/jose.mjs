// jose, pinned by the pages' lock file: the simulators load it from there so
// the repository installs one copy of it.
import { createRequire } from "node:module";

const require = createRequire(new URL("../../../pages/package.json", import.meta.url));
const jose = await import(require.resolve("jose"));

export default jose;
export const {
  CompactEncrypt,
  CompactSign,
  calculateJwkThumbprint,
  compactDecrypt,
  compactVerify,
  decodeProtectedHeader,
  exportJWK,
  generateKeyPair,
  importJWK,
} = jose;

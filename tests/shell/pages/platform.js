// Checks what the control page relies on from the web view under the app's
// origin, and that the policy refuses what it must.
const ipc = window.__KORVANE_IPC__;
const attempt = async (work) => {
  try {
    return { ok: true, value: await work() };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
};

(async () => {
  const subtle = crypto.subtle;
  const results = {
    origin: location.origin,
    secureContext: window.isSecureContext,
    inlineScriptRan: window.inlineScriptRan === true,
    rsa: await attempt(async () => {
      const keys = await subtle.generateKey(
        { name: "RSA-OAEP", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-256" },
        true,
        ["encrypt", "decrypt"],
      );
      const sealed = await subtle.encrypt({ name: "RSA-OAEP" }, keys.publicKey, new TextEncoder().encode("k"));
      const opened = await subtle.decrypt({ name: "RSA-OAEP" }, keys.privateKey, sealed);
      return new TextDecoder().decode(opened);
    }),
    ecdsa: await attempt(async () => {
      const keys = await subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
      const data = new TextEncoder().encode("receipt");
      const signature = await subtle.sign({ name: "ECDSA", hash: "SHA-256" }, keys.privateKey, data);
      return subtle.verify({ name: "ECDSA", hash: "SHA-256" }, keys.publicKey, signature, data);
    }),
    aesGcm: await attempt(async () => {
      const key = await subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = await subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode("snapshot"));
      return new TextDecoder().decode(await subtle.decrypt({ name: "AES-GCM", iv }, key, sealed));
    }),
    sha256: await attempt(async () => {
      const digest = await subtle.digest("SHA-256", new TextEncoder().encode("abc"));
      return Array.from(new Uint8Array(digest).slice(0, 4), (b) => b.toString(16).padStart(2, "0")).join("");
    }),
    localStorage: await attempt(async () => {
      localStorage.setItem("korvane.test", "kept");
      return localStorage.getItem("korvane.test");
    }),
    locks: await attempt(() => navigator.locks.request("korvane-test", async (lock) => lock.name)),
    networkFetch: await attempt(() => fetch("https://example.com/").then((r) => r.status)),
    newWindow: window.open("https://example.com/") === null,
  };
  await ipc.invoke("report", { key: "platform", value: results });
})();

// Asks who is calling and tries a command only some windows may call.
const ipc = window.__KORVANE_IPC__;
(async () => {
  const me = await ipc.invoke("whoami", { window: "control" });
  const secret = await ipc.invoke("secret", {}).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
  await ipc.invoke("report", { key: me.window, value: { origin: me.origin, secret } });
})();

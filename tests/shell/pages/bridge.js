// Calls commands through the bridge and reports every answer and refusal.
const ipc = window.__KORVANE_IPC__;
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, type: typeof error, error }),
  );

(async () => {
  const results = {
    echo: await settle(ipc.invoke("echo", { text: "héllo 你好", n: 5, nested: { list: [1, null, true] } })),
    noArgs: await settle(ipc.invoke("echo")),
    later: await settle(ipc.invoke("later", { n: 21 })),
    failing: await settle(ipc.invoke("boom", {})),
    missing: await settle(ipc.invoke("missing", {})),
    notObject: await settle(ipc.invoke("echo", [1, 2])),
    frozen: Object.isFrozen(ipc) && delete window.__KORVANE_IPC__ === false,
  };
  await ipc.invoke("report", { key: "bridge", value: results });
})();

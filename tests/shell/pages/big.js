// Sends a snapshot-sized argument and receives an answer of 24 MiB.
const ipc = window.__KORVANE_IPC__;
(async () => {
  const snapshot = "x".repeat(15 * 1024 * 1024);
  const answer = await ipc.invoke("big", { snapshot });
  await ipc.invoke("report", { key: "big", value: { length: answer.length, tail: answer.slice(-8) } });
})();

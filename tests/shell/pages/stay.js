// Reports what the window's creation script set before this page ran, then
// tries to leave the app's origin; the report after it proves it stayed.
const ipc = window.__KORVANE_IPC__;
(async () => {
  await ipc.invoke("report", { key: "early", value: { initScript: window.__TEST_INIT__ ?? null } });
  location.href = "https://example.com/";
  setTimeout(() => ipc.invoke("report", { key: "stayed", value: location.href }), 500);
})();

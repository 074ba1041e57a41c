// Inside a subframe: neither the bridge nor its host channel exists here.
parent.postMessage(
  {
    bridge: typeof window.__KORVANE_IPC__,
    rawChannel: Boolean(window.webkit?.messageHandlers?.korvane),
  },
  "*",
);

// The main frame reports what a subframe of its own origin can reach.
window.addEventListener("message", (event) =>
  window.__KORVANE_IPC__.invoke("report", {
    key: "frames",
    value: { child: event.data, mainHasRawChannel: Boolean(window.webkit?.messageHandlers?.korvane) },
  }),
);

// Reports once the page has been painted on screen.
requestAnimationFrame(() =>
  requestAnimationFrame(() => window.__KORVANE_IPC__.invoke("report", { key: "painted", value: true })),
);

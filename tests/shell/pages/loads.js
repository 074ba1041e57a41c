// Reports each load of the page under a name of its own.
window.__KORVANE_IPC__.invoke("report", { key: "load", value: String(Math.random()) });

// The page's command bridge, installed before any page script runs:
// window.__KORVANE_IPC__.invoke(command, args) answers a promise of the
// command's JSON value, rejected with the command's error text. Requests go
// to the bridge's own script world through document events; only that world
// can reach the host, and it exists only in the main frame.
(() => {
  const pending = new Map();
  let serial = 0;

  document.addEventListener("korvane-ipc:reply", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const text = detail.slice(space + 2);
    if (detail[space + 1] !== "+") {
      call.reject(text);
      return;
    }
    try {
      call.resolve(JSON.parse(text));
    } catch (error) {
      call.reject(String(error));
    }
  });

  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args });
      } catch (error) {
        reject(`Command ${command}: arguments are not JSON (${error})`);
        return;
      }
      const id = ++serial;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("korvane-ipc:request", { detail: `${id} ${message}` }));
    });

  Object.defineProperty(window, "__KORVANE_IPC__", {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();

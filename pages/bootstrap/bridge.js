// The command bridge. The shell places this script into every page it serves,
// before the page's own scripts run; the page reaches the host only through
// window.__KORVANE_IPC__.invoke(command, args), which answers the command's
// JSON value or rejects with the host's message text.
//
// Transport: WebKitGTK's script message handler "korvane" with reply (its
// promise carries the answer), or WebView2's web messages, where answers come
// back as {"id", "ok", "value" | "error"} JSON text.
(() => {
  "use strict";
  const failure = (reason) =>
    typeof reason === "string" ? reason : reason && typeof reason.message === "string" ? reason.message : String(reason);

  let send;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;
  const webview = window.chrome && window.chrome.webview;
  if (handler) {
    send = (command, args) =>
      Promise.resolve(handler.postMessage(JSON.stringify({ command, args })))
        .then((text) => JSON.parse(text))
        .catch((reason) => Promise.reject(failure(reason)));
  } else if (webview) {
    const waiting = new Map();
    let next = 1;
    webview.addEventListener("message", (event) => {
      let answer;
      try {
        answer = typeof event.data === "string" ? JSON.parse(event.data) : event.data;
      } catch {
        return;
      }
      const call = answer && waiting.get(answer.id);
      if (!call) return;
      waiting.delete(answer.id);
      if (answer.ok) call.resolve(answer.value);
      else call.reject(failure(answer.error));
    });
    send = (command, args) =>
      new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        webview.postMessage(JSON.stringify({ id, command, args }));
      });
  } else {
    return;
  }

  const invoke = (command, args = {}) => {
    if (typeof command !== "string") return Promise.reject("command name must be a string");
    return send(command, args);
  };
  Object.defineProperty(window, "__KORVANE_IPC__", { value: Object.freeze({ invoke }) });
  Object.defineProperty(window, "__KORVANE_HOST__", { value: true });
})();

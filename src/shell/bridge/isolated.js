// The bridge's own script world: the only code that can post to the host.
// Carries each request of the page's bridge to the host and its answer back.
(() => {
  const host = window.webkit.messageHandlers.korvane;
  const answer = (id, ok, text) =>
    document.dispatchEvent(
      new CustomEvent("korvane-ipc:reply", { detail: `${id} ${ok ? "+" : "-"}${text}` }),
    );

  document.addEventListener("korvane-ipc:request", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    if (space < 1) return;
    const id = detail.slice(0, space);
    host.postMessage(detail.slice(space + 1)).then(
      (text) => answer(id, true, text),
      (error) => answer(id, false, error instanceof Error ? error.message : String(error)),
    );
  });
})();

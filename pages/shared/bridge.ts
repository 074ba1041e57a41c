// The one way page code reaches the host: named commands, the in-host flag and
// window events. Everything else imports this module and no module takes the
// host as a parameter; tests install a fake transport the same way the host
// does.
//
// The host's web view defines, before any page script runs:
//
//   window.__KORVANE_IPC__ = {
//     invoke(command: string, args: object): Promise<unknown>
//   }
//
// `invoke` sends one command with one JSON object of camelCase arguments and
// settles with the command's JSON result (already parsed), or rejects with the
// host's message text (a string, or an Error carrying it). The global's
// presence is the in-host flag: a page opened in a plain browser has none.
// The host talks back only by running small scripts that dispatch window
// events (`CustomEvent` with the value in `detail`).

export interface HostTransport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export type CommandArgs = Record<string, unknown>;

declare global {
  var __KORVANE_IPC__: HostTransport | undefined;
}

function installedTransport(): HostTransport | null {
  const transport = globalThis.__KORVANE_IPC__;
  return transport && typeof transport.invoke === "function" ? transport : null;
}

export function isNativeHost(): boolean {
  return installedTransport() !== null;
}

// The single message text of a refusal, whatever shape the transport gave it.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    return "";
  }
}

// Sends one command to the host and settles with its answer. The transport is
// reached at once, so commands arrive in the order they were sent. Every
// refusal, and a page without a host, becomes an Error whose message is the
// host's text.
export function invokeCommand<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  const transport = installedTransport();
  if (!transport) return Promise.reject(new Error("The host bridge is not available."));
  let answer: Promise<unknown>;
  try {
    answer = Promise.resolve(transport.invoke(command, args));
  } catch (reason) {
    answer = Promise.reject(reason);
  }
  return answer.then(
    (value) => value as T,
    (reason) => {
      throw new Error(errorText(reason));
    },
  );
}

export function onWindowEvent<K extends keyof WindowEventMap>(
  type: K,
  listener: (event: WindowEventMap[K]) => void,
): () => void {
  window.addEventListener(type, listener);
  return () => window.removeEventListener(type, listener);
}

// Follows an event that the host dispatches into the page; the listener gets
// the event's detail, which the page must check before trusting it.
export function onHostEvent(name: string, listener: (detail: unknown) => void): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<unknown>).detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}

// A host for the control page's tests: it answers the named commands from a
// small in-memory state, forwards `relay_request` to a scripted relay, and
// records every call. Installed as the transport the bridge finds.
import type { DesktopStatus, DisplayStatus as StatusDisplay } from "../control/desktop-status";

export interface Call {
  command: string;
  args: Record<string, any>;
}

export interface RelayCall {
  method: string;
  path: string;
  token: string;
  body: any;
}

export interface RelayAnswer {
  status: number;
  data: unknown;
}

export type RelayRoute = (call: RelayCall) => RelayAnswer | Promise<RelayAnswer>;

export interface DisplaySetup {
  id: string;
  name: string;
  // How the display answers once a generation was applied: shows it after
  // this many status reads, never, or fails with this error.
  showsAfter?: number;
  error?: string;
}

const clone = <T>(value: T): T => (value === undefined ? value : structuredClone(value));

export function fakeHost(displays: DisplaySetup[] = [{ id: "d1", name: "Display 1", showsAfter: 1 }]) {
  const calls: Call[] = [];
  const relayCalls: RelayCall[] = [];
  const routes = new Map<string, RelayRoute>();
  const refusals = new Map<string, string>();
  const host = {
    record: null as any,
    pending: null as any,
    paused: false,
    disabled: [] as string[],
    errors: [] as string[],
    generation: 1,
    // Status reads since the last apply, and whether it is still held open.
    readsSinceApply: 0,
    applied: false,
  };

  function display(setup: DisplaySetup): StatusDisplay {
    const shown = host.applied && setup.showsAfter !== undefined && host.readsSinceApply >= setup.showsAfter;
    const generation = shown || !host.applied ? host.generation : host.generation - 1;
    return {
      id: setup.id,
      name: setup.name,
      width: 1920,
      height: 1080,
      scaleFactor: 1,
      primary: setup.id === displays[0]?.id,
      label: null,
      ready: !host.paused && (shown || !host.applied),
      error: host.applied && setup.error ? setup.error : null,
      report: { generation },
    };
  }

  function status(): DesktopStatus {
    return {
      paused: host.paused,
      disabled: [...host.disabled],
      displays: displays.map(display),
      errors: [...host.errors],
      generation: host.generation,
    };
  }

  const commands: Record<string, (args: Record<string, any>) => unknown> = {
    desktop_status: () => {
      if (host.applied) host.readsSinceApply += 1;
      return status();
    },
    apply_snapshot: (args) => {
      if (args.resume) host.paused = false;
      host.generation += 1;
      host.applied = true;
      host.readsSinceApply = 0;
      return status();
    },
    delivery_abort: (args) => {
      // The host keeps the rolled-back delivery in its record.
      if (host.record) {
        host.record.processed = [...(host.record.processed ?? []), { id: args.id, expiresAt: Number.MAX_SAFE_INTEGER }];
      }
      host.generation += 1;
      host.applied = false;
      return status();
    },
    delivery_finish: (args) => {
      host.record = clone(args.connection);
      host.applied = false;
      return null;
    },
    connection_load: () => clone(host.record),
    connection_save: (args) => {
      host.record = clone(args.connection);
      return null;
    },
    connection_pending: () => clone(host.pending),
    connection_clear: (args) => {
      if (host.pending?.id === args.id) host.pending = null;
      return null;
    },
    relay_request: async (args) => {
      const call = { method: args.method, path: args.path, token: args.token, body: clone(args.body) };
      relayCalls.push(call);
      const route = routes.get(`${call.method} ${call.path}`);
      if (!route) return { status: 404, data: { error: "no such relay route" } };
      return route(call);
    },
  };

  const transport = {
    async invoke(command: string, args: Record<string, unknown>) {
      calls.push({ command, args: clone(args) as Record<string, any> });
      const refusal = refusals.get(command);
      if (refusal !== undefined) throw refusal;
      const handler = commands[command];
      if (!handler) throw `unknown command ${command}`;
      return clone(await handler(args as Record<string, any>));
    },
  };

  return {
    host,
    calls,
    relayCalls,
    status,
    install() {
      globalThis.__KORVANE_IPC__ = transport;
    },
    route(method: string, path: string, answer: RelayRoute) {
      routes.set(`${method} ${path}`, answer);
    },
    refuse(command: string, message: string) {
      refusals.set(command, message);
    },
    commandNames: () => calls.map((call) => call.command),
    relayPaths: () => relayCalls.map((call) => `${call.method} ${call.path}`),
  };
}

export type FakeHost = ReturnType<typeof fakeHost>;

// Time that moves only when the code under test sleeps.
export function fakeClock(start: number) {
  const clock = {
    current: start,
    now: () => clock.current,
    sleep: async (milliseconds: number) => {
      clock.current += milliseconds;
    },
  };
  return clock;
}

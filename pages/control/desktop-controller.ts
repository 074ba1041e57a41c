// The control window's two ways to the host's status: the poll and the
// exclusive actions. At most one action runs at a time, and a poll answer that
// arrives once an action has started (or after unmount) is dropped, so a stale
// reading never overwrites an action's own result.
import { errorText, invokeCommand } from "../shared/bridge";
import type { DesktopStatus } from "./desktop-status";

export interface ControllerOutput {
  status(status: DesktopStatus): void;
  pollError(text: string): void;
  actionError(text: string): void;
  busy(busy: boolean): void;
}

export type ExclusiveRunner = (action: () => Promise<DesktopStatus>) => Promise<DesktopStatus | undefined>;

export interface DesktopController {
  poll(): Promise<void>;
  runExclusive: ExclusiveRunner;
  running(): boolean;
  dispose(): void;
}

// Outside the host (`native` false) nothing is sent and no action runs.
export function createDesktopController(native: boolean, output: ControllerOutput): DesktopController {
  let running = false;
  let generation = 0;

  async function poll(): Promise<void> {
    if (!native || running) return;
    const mine = ++generation;
    try {
      const status = await invokeCommand<DesktopStatus>("desktop_status");
      if (mine !== generation) return;
      output.status(status);
      output.pollError("");
    } catch (reason) {
      if (mine !== generation) return;
      output.pollError(errorText(reason));
    }
  }

  async function runExclusive(action: () => Promise<DesktopStatus>): Promise<DesktopStatus | undefined> {
    if (!native || running) return undefined;
    running = true;
    generation += 1;
    output.busy(true);
    output.actionError("");
    try {
      const status = await action();
      output.status(status);
      output.pollError("");
      return status;
    } catch (reason) {
      output.actionError(errorText(reason));
      return undefined;
    } finally {
      running = false;
      output.busy(false);
    }
  }

  return {
    poll,
    runExclusive,
    running: () => running,
    dispose() {
      generation += 1;
    },
  };
}

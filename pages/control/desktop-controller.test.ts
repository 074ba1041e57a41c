import { afterEach, describe, expect, it } from "vitest";
import { createDesktopController } from "./desktop-controller";
import type { DesktopStatus } from "./desktop-status";

const status = (generation: number): DesktopStatus => ({ displays: [], disabled: [], paused: false, errors: [], generation });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

afterEach(() => {
  globalThis.__KORVANE_IPC__ = undefined;
});

// A host whose every call waits until the test settles it.
function harness() {
  const calls: { command: string; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  globalThis.__KORVANE_IPC__ = {
    invoke(command: string) {
      const answer = deferred<unknown>();
      calls.push({ command, answer });
      return answer.promise;
    },
  };
  const seen = { statuses: [] as number[], pollError: "", actionError: "", busy: [] as boolean[] };
  const controller = createDesktopController(true, {
    status: (shown) => seen.statuses.push(shown.generation),
    pollError: (text) => (seen.pollError = text),
    actionError: (text) => (seen.actionError = text),
    busy: (busy) => seen.busy.push(busy),
  });
  return { calls, seen, controller };
}

describe("status poll and exclusive actions", () => {
  it("drops a poll answer that arrives after an action started; the action's result stands", async () => {
    const { calls, seen, controller } = harness();
    const poll = controller.poll();
    const action = deferred<DesktopStatus>();
    const run = controller.runExclusive(() => action.promise);
    calls[0].answer.resolve(status(1));
    await poll;
    expect(seen.statuses).toEqual([]);
    action.resolve(status(2));
    await expect(run).resolves.toEqual(status(2));
    expect(seen.statuses).toEqual([2]);
    expect(seen.busy).toEqual([true, false]);
  });

  it("runs one action at a time and skips the poll meanwhile", async () => {
    const { calls, seen, controller } = harness();
    const first = deferred<DesktopStatus>();
    const run = controller.runExclusive(() => first.promise);
    let secondRan = false;
    await expect(
      controller.runExclusive(async () => {
        secondRan = true;
        return status(9);
      }),
    ).resolves.toBeUndefined();
    await controller.poll();
    expect(secondRan).toBe(false);
    expect(calls).toEqual([]);
    first.resolve(status(3));
    await run;
    expect(controller.running()).toBe(false);
    expect(seen.statuses).toEqual([3]);
  });

  it("shows an action failure as the action error and passes nothing on", async () => {
    const { seen, controller } = harness();
    await expect(controller.runExclusive(() => Promise.reject(new Error("无法写入")))).resolves.toBeUndefined();
    expect(seen.actionError).toBe("无法写入");
    expect(seen.busy).toEqual([true, false]);
  });

  it("keeps a poll failure until the next good answer, and a late answer after unmount is dropped", async () => {
    const { calls, seen, controller } = harness();
    const failed = controller.poll();
    calls[0].answer.reject(new Error("显示器枚举失败"));
    await failed;
    expect(seen.pollError).toBe("显示器枚举失败");
    const good = controller.poll();
    calls[1].answer.resolve(status(4));
    await good;
    expect(seen.pollError).toBe("");
    const late = controller.poll();
    controller.dispose();
    calls[2].answer.resolve(status(5));
    await late;
    expect(seen.statuses).toEqual([4]);
  });

  it("does nothing outside the host", async () => {
    const seen: string[] = [];
    const controller = createDesktopController(false, {
      status: () => seen.push("status"),
      pollError: () => seen.push("poll"),
      actionError: () => seen.push("action"),
      busy: () => seen.push("busy"),
    });
    await controller.poll();
    await expect(controller.runExclusive(async () => status(1))).resolves.toBeUndefined();
    expect(seen).toEqual([]);
  });
});

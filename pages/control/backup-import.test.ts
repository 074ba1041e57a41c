// Picture checks need a browser; the whole import, with a real backup, is
// covered by the control page test in Chromium.
import { describe, expect, it } from "vitest";
import type { InvokeCommand } from "../shared/bridge";
import { backupFileLimit, importBackupFile } from "./backup-import";

function recordingHost() {
  const calls: [string, unknown][] = [];
  const invoke = (async (command: string, args: unknown) => {
    calls.push([command, args]);
    return { generation: 2 };
  }) as InvokeCommand;
  return { calls, invoke };
}

describe("backup import", () => {
  it("refuses a file over 15 MiB before reading it", async () => {
    const { calls, invoke } = recordingHost();
    let read = false;
    const huge = { size: backupFileLimit + 1, text: async () => ((read = true), "{}") } as unknown as Blob;
    await expect(importBackupFile(huge, invoke)).rejects.toThrow("配置文件不能超过 15 MiB。");
    expect(read).toBe(false);
    expect(calls).toEqual([]);
  });

  it("sends nothing for a file that is not a backup", async () => {
    const { calls, invoke } = recordingHost();
    await expect(importBackupFile(new Blob(["{not json"]), invoke)).rejects.toThrow("无法读取 JSON 配置");
    expect(calls).toEqual([]);
  });

});

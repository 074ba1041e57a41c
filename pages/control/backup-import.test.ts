// Picture checks need a browser; the whole import, with a real backup, is
// covered by the control page test in Chromium.
import { afterEach, describe, expect, it } from "vitest";
import { backupFileLimit, importBackupFile } from "./backup-import";

afterEach(() => {
  globalThis.__KORVANE_IPC__ = undefined;
});

function recordingHost() {
  const calls: [string, unknown][] = [];
  globalThis.__KORVANE_IPC__ = {
    async invoke(command: string, args: unknown) {
      calls.push([command, args]);
      return { generation: 2 };
    },
  };
  return { calls };
}

describe("backup import", () => {
  it("refuses a file over 15 MiB before reading it", async () => {
    const { calls } = recordingHost();
    let read = false;
    const huge = { size: backupFileLimit + 1, text: async () => ((read = true), "{}") } as unknown as Blob;
    await expect(importBackupFile(huge)).rejects.toThrow("配置文件不能超过 15 MiB。");
    expect(read).toBe(false);
    expect(calls).toEqual([]);
  });

  it("sends nothing for a file that is not a backup", async () => {
    const { calls } = recordingHost();
    await expect(importBackupFile(new Blob(["{not json"]))).rejects.toThrow("无法读取 JSON 配置");
    expect(calls).toEqual([]);
  });

});

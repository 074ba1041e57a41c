// Importing a backup file from the control window: the file is checked for
// size before it is read, validated as a backup, and the validated document is
// sent to the host. A paused wallpaper stays paused.
import { readBackupText } from "../shared/backup";
import { invokeCommand } from "../shared/bridge";
import type { DesktopStatus } from "./desktop-status";

export const backupFileLimit = 15 * 1024 * 1024;
export const backupFileTooLarge = "配置文件不能超过 15 MiB。";

export async function importBackupFile(file: Blob): Promise<DesktopStatus> {
  if (file.size > backupFileLimit) throw new Error(backupFileTooLarge);
  const snapshot = await readBackupText(await file.text());
  return invokeCommand<DesktopStatus>("apply_snapshot", { json: JSON.stringify(snapshot) });
}

// The control window: status and settings of the desktop, the website
// connection, backup import and local diagnostics. Every host change goes
// through one exclusive runner, so no two of them overlap.
import { Monitor, Pause, Play, Upload } from "lucide-preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { errorText, invokeCommand, onHostEvent } from "../shared/bridge";
import { useLocale } from "../shared/locale";
import { translate } from "../shared/translate";
import { importBackupFile } from "./backup-import";
import { ConnectionPanel } from "./connection-panel";
import { createDesktopController } from "./desktop-controller";
import {
  displayBadge,
  displaysCount,
  errorLine,
  scaleText,
  toggledDisabled,
  type DesktopStatus,
  type DisplayStatus,
} from "./desktop-status";
import { LanguageControl } from "./language-control";
import type { ConnectionManagerFactory } from "./manager-port";

export const pollInterval = 2000;
export const editorRequested = "已请求打开浏览器，请在网站修改后点击「更新桌面」。";

interface Props {
  native: boolean;
  createManager: ConnectionManagerFactory;
}

export function ControlApp({ native, createManager }: Props) {
  useLocale();
  const [status, setStatus] = useState<DesktopStatus | null>(null);
  const [actionError, setActionError] = useState("");
  const [pollError, setPollError] = useState("");
  const [editorInfo, setEditorInfo] = useState("");
  const [busy, setBusy] = useState(false);

  const controller = useMemo(
    () =>
      createDesktopController(native, {
        status: setStatus,
        pollError: setPollError,
        actionError: setActionError,
        busy: setBusy,
      }),
    [native],
  );

  useEffect(() => {
    if (!native) return;
    void controller.poll();
    // A hidden window shows no status: the host need not build one every two
    // seconds all day. Shown again, the window asks at once.
    const hidden = () => document.visibilityState === "hidden";
    const timer = setInterval(() => {
      if (!hidden()) void controller.poll();
    }, pollInterval);
    const shown = () => {
      if (!hidden()) void controller.poll();
    };
    document.addEventListener("visibilitychange", shown);
    const stopEvents = onHostEvent("korvane:browser-open-error", (detail) => {
      setEditorInfo("");
      setActionError(errorText(detail));
    });
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", shown);
      controller.dispose();
      stopEvents();
    };
  }, [controller]);

  const send = (command: string, args: Record<string, unknown>) =>
    void controller.runExclusive(() => invokeCommand<DesktopStatus>(command, args));

  async function openEditor(): Promise<void> {
    if (!native) return;
    setEditorInfo("");
    setActionError("");
    try {
      await invokeCommand("open_schedule_editor");
      setEditorInfo(editorRequested);
    } catch (reason) {
      setActionError(errorText(reason));
    }
  }

  function chooseBackup(input: HTMLInputElement): void {
    const file = input.files?.[0];
    // Reset at once, so choosing the same file again fires a change.
    input.value = "";
    if (!file || !native) return;
    void controller.runExclusive(() => importBackupFile(file));
  }

  const startup = status?.startup ?? null;
  const shownError = errorLine(actionError, pollError, status);

  return (
    <main class="page">
      <header>
        <span class="mark">
          K<span>·</span>
        </span>
        <div>
          <h1>{translate("青岚晨笺")}</h1>
          <p>KORVANE DESKTOP</p>
        </div>
        <LanguageControl native={native} />
      </header>

      <section class="intro">
        <span class="eyebrow">YOUR DAY, EVERY SCREEN</span>
        <h2>{translate("让此刻，留在每一块屏幕。")}</h2>
        <p>{translate("在网站设置与预览，一键应用到选定屏幕。 日程随本地时间更新，配置会自动保存。")}</p>
      </section>

      {!native && (
        <p class="notice">{translate("此页面需要在 Korvane Desktop 中打开。浏览器只能查看界面，不能创建桌面窗口。")}</p>
      )}

      <div class="panels">
        <ConnectionPanel
          native={native}
          runExclusive={controller.runExclusive}
          busy={busy}
          createManager={createManager}
        />

        <section class="panel browser-editor-panel">
          <div class="panel-heading">
            <h3>{translate("日程在浏览器里编辑")}</h3>
          </div>
          <p>{translate("请使用原来连接的浏览器，日程保存在该浏览器中。")}</p>
          <div class="actions">
            <button type="button" class="connect-primary" disabled={!native || busy} onClick={() => void openEditor()}>
              {translate("修改日程")}
            </button>
          </div>
          {editorInfo && <p role="status">{translate(editorInfo)}</p>}
        </section>

        <section class="panel startup-panel">
          <div class="panel-heading">
            <h3>{translate("启动与恢复")}</h3>
            <span>{translate(startup?.enabled === true ? "已设置登录启动" : "未开启")}</span>
          </div>
          <label class="startup-option">
            <input
              type="checkbox"
              aria-label={translate("登录后自动启动")}
              checked={startup?.enabled === true}
              disabled={!startup || busy}
              onChange={(event) => send("set_launch_at_login", { enabled: event.currentTarget.checked })}
            />
            <span>
              <strong>{translate("登录后自动启动")}</strong>
              <small>{translate("在后台恢复已保存的日程、背景、样式和屏幕选择。")}</small>
            </span>
          </label>
          {startup?.error && (
            <p class="notice error" role="alert">
              {translate(startup.error)}
            </p>
          )}
        </section>

        <section class="panel displays-panel">
          <div class="panel-heading">
            <h3>{translate("连接的显示器")}</h3>
            <span>{translate(displaysCount(status))}</span>
          </div>
          {status?.displays.map((display) => (
            <DisplayRow
              key={display.id}
              display={display}
              status={status}
              busy={busy}
              onToggle={(enabled) =>
                send("set_disabled_displays", { disabled: toggledDisabled(status.disabled, display.id, enabled) })
              }
            />
          ))}
          <div class="actions">
            <button
              type="button"
              disabled={!status || busy}
              onClick={() => status && send("set_paused", { paused: !status.paused })}
            >
              {status?.paused ? <Play size={16} aria-hidden="true" /> : <Pause size={16} aria-hidden="true" />}
              {translate(status?.paused ? "恢复桌面显示" : "暂停桌面显示")}
            </button>
            <label class="import-button">
              <Upload size={16} aria-hidden="true" />
              {translate("导入现有 JSON 备份")}
              <input
                type="file"
                accept=".json,application/json"
                disabled={!native || busy}
                onChange={(event) => chooseBackup(event.currentTarget)}
              />
            </label>
          </div>
        </section>
      </div>

      {shownError && (
        <p class="notice error" role="alert">
          {translate(shownError)}
        </p>
      )}

      <details class="diagnostics">
        <summary>{translate("本机诊断")}</summary>
        <pre>{status ? JSON.stringify(status, null, 2) : translate("客户端尚未连接")}</pre>
      </details>

      <footer>{translate("配置自动保存在本机。开启登录启动后，会在后台恢复；网页关闭或断网也可运行。")}</footer>
    </main>
  );
}

function DisplayRow({
  display,
  status,
  busy,
  onToggle,
}: {
  display: DisplayStatus;
  status: DesktopStatus;
  busy: boolean;
  onToggle(enabled: boolean): void;
}) {
  const name = display.primary ? display.name + translate(" · 主屏") : display.name;
  const size = `${display.width} × ${display.height}${translate("逻辑像素 ·")}${scaleText(display.scaleFactor)}`;
  return (
    <label class="display">
      <input
        type="checkbox"
        checked={!status.disabled.includes(display.id)}
        disabled={busy}
        onChange={(event) => onToggle(event.currentTarget.checked)}
      />
      <Monitor class="screen-icon" size={28} strokeWidth={1.5} aria-hidden="true" />
      <span class="display-text">
        <span class="display-name">{name}</span>
        <small>{size}</small>
      </span>
      <span class={display.ready ? "badge ready" : "badge"}>{translate(displayBadge(display, status.paused))}</span>
    </label>
  );
}

// The website connection: consent for a pending pairing, the connected
// website, or how to start. The engine behind it is reached through the
// manager port; the panel owns its lifetime, its timer and the page-wide lock.
import { Check, Link } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invokeCommand } from "../shared/bridge";
import { translate } from "../shared/translate";
import type { ExclusiveRunner } from "./desktop-controller";
import { connectionCode } from "./keys";
import { initialConnectionView, type ConnectionManagerFactory, type ConnectionManagerPort, type ConnectionView } from "./manager-port";

export const tickInterval = 2000;
export const connectionLockName = "vantrel-desktop-connection";
const reportErrorLimit = 512;

interface Props {
  native: boolean;
  runExclusive: ExclusiveRunner;
  // An exclusive action of the control window is running.
  busy: boolean;
  createManager: ConnectionManagerFactory;
}

export function ConnectionPanel({ native, runExclusive, busy, createManager }: Props) {
  const [view, setView] = useState<ConnectionView>(initialConnectionView);
  const [code, setCode] = useState<{ id: string; value: string } | null>(null);
  const managerRef = useRef<ConnectionManagerPort | null>(null);
  // The manager keeps the runner it was given; this keeps that one current.
  const runnerRef = useRef(runExclusive);
  runnerRef.current = runExclusive;

  useEffect(() => {
    if (!native) return;
    let mounted = true;
    const report = (cryptoReady: boolean, error: string | null) => {
      invokeCommand("connection_runtime_report", { cryptoReady, error }).catch(() => {});
    };
    const manager = createManager({
      execute: (action) => runnerRef.current(action),
      changed(next) {
        if (!mounted) return;
        setView(next);
        report(next.cryptoReady ?? false, null);
      },
    });
    managerRef.current = manager;

    void (async () => {
      try {
        await manager.init();
      } catch (reason) {
        if (!mounted) return;
        const text = errorText(reason);
        setView((current) => ({ ...current, message: text }));
        report(false, text.slice(0, reportErrorLimit));
      }
      await manager.tick();
    })();
    const timer = setInterval(() => void manager.tick(), tickInterval);

    // Only one control page may run the engine at a time; the lock is held
    // until unmount.
    let releaseLock: (() => void) | null = null;
    const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
    if (locks) {
      locks
        .request(connectionLockName, { mode: "exclusive" }, () => {
          if (!mounted) return Promise.resolve();
          return new Promise<void>((resolve) => {
            releaseLock = resolve;
          });
        })
        .catch(() => {});
    }

    return () => {
      mounted = false;
      manager.stop();
      managerRef.current = null;
      clearInterval(timer);
      releaseLock?.();
    };
  }, [native, createManager]);

  const pending = native ? view.pending : null;
  const pendingId = pending?.id ?? null;
  useEffect(() => {
    if (!pending) return;
    let current = true;
    connectionCode(pending.browserPublic).then(
      (value) => current && setCode({ id: pending.id, value }),
      () => current && setCode(null),
    );
    return () => {
      current = false;
    };
  }, [pendingId]);

  const disabled = view.busy || busy;
  const manager = () => managerRef.current;
  const shownCode = pending && code?.id === pending.id ? code.value : null;
  const origin = native ? view.origin : null;

  return (
    <section class="panel connection-panel">
      <div class="panel-heading">
        <h3>
          <Link size={16} aria-hidden="true" />
          {translate("网站连接")}
        </h3>
        <span>{translate(origin ? "已连接" : "等待首次连接")}</span>
      </div>
      {pending ? (
        <div class="pair-consent">
          <h4>{translate("允许这个网站应用到桌面？")}</h4>
          <p class="connection-origin">{pending.origin}</p>
          {shownCode && <code class="connection-code">{shownCode}</code>}
          <p>{translate("请先核对网站与这里的连接码一致，再确认连接。")}</p>
          <p>
            {translate("仅接收这个浏览器签名的日程、背景和样式。")}
            {translate(origin ? "确认后将替换现有网站连接。" : "首次确认后，以后在网站点击应用即可更新。")}
          </p>
          <div class="actions">
            <button type="button" class="connect-primary" disabled={disabled} onClick={() => void manager()?.confirm()}>
              <Check size={16} aria-hidden="true" />
              {translate("允许连接这个网站")}
            </button>
            <button type="button" disabled={disabled} onClick={() => void manager()?.cancel()}>
              {translate("取消连接")}
            </button>
          </div>
        </div>
      ) : origin ? (
        <div class="connection-summary">
          <p class="connection-origin">{origin}</p>
          <p>{translate("在浏览器修改日程后点击「更新桌面」。关闭网页后，日程继续运行。")}</p>
          <div class="actions">
            <button type="button" disabled={disabled} onClick={() => void manager()?.disconnect()}>
              {translate("断开网站连接")}
            </button>
          </div>
        </div>
      ) : (
        <p>{translate("从网站点击「应用到桌面」，安装一次并确认连接。之后无需选择文件或保存位置。")}</p>
      )}
      {native && view.message && (
        <p class="connection-message" role="status">
          {translate(view.message)}
        </p>
      )}
    </section>
  );
}

// The wallpaper page's application: checks each snapshot the host gives it,
// shows the last good one as the poster, and tells the host what it shows.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { validateSnapshot } from "../shared/backup";
import { invokeCommand, isNativeHost, onHostEvent, onWindowEvent } from "../shared/bridge";
import { currentLocale, useLocale } from "../shared/locale";
import { fallbackSnapshot } from "../shared/sample";
import type { Snapshot } from "../shared/schema";
import { translate } from "../shared/translate";
import { deliveryOfEvent, hostGeneration, hostSnapshot, snapshotEvent } from "./host-input";
import { LiveScene } from "./scene";
import { buildSceneReport } from "./scene-report";

const reportIntervalMs = 2000;

type Shown = { bundle: Snapshot; generation: number };

type LoadStatus = { generation: number; phase: "loading" | "ready" | "error"; error: string | null };

function sendReport(status: LoadStatus): void {
  const report = buildSceneReport(status.error, status.generation);
  if (status.phase !== "ready") report.phase = status.phase;
  globalThis.__VANTREL_REPORT__ = report;
  // A refused report changes nothing on screen; the next one tries again.
  if (isNativeHost()) invokeCommand("wallpaper_report", { report }).catch(() => undefined);
}

function failureMessage(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === "string" && failure) return failure;
  return translate("无法读取配置");
}

export function WallpaperApp() {
  useLocale();
  const [shown, setShown] = useState<Shown | null>(null);
  // Read by the reports, never rendered: changing it must not re-render.
  const status = useRef<LoadStatus>({ generation: hostGeneration(), phase: "loading", error: null });
  const loads = useRef(0);

  useLayoutEffect(() => {
    let mounted = true;

    async function load(snapshot: unknown, generation: number): Promise<void> {
      const number = ++loads.current;
      status.current = { generation, phase: "loading", error: null };
      // Only the latest load may land: snapshots published in quick
      // succession can finish their checks in any order.
      const current = () => mounted && number === loads.current;
      let bundle: Snapshot;
      try {
        bundle = await validateSnapshot(snapshot);
      } catch (failure) {
        if (!current()) return;
        // The previous poster, if any, stays on screen.
        status.current = { generation, phase: "error", error: failureMessage(failure) };
        sendReport(status.current);
        return;
      }
      if (current()) setShown({ bundle, generation });
    }

    const stopSnapshots = onHostEvent(snapshotEvent, (detail) => {
      const delivery = deliveryOfEvent(detail, hostGeneration());
      void load(delivery.snapshot, delivery.generation);
    });
    void load(hostSnapshot() ?? fallbackSnapshot(currentLocale()), hostGeneration());
    return () => {
      mounted = false;
      stopSnapshots();
    };
  }, []);

  // A layout effect runs right after the new poster is in the document, so
  // the status turns "ready" together with what the reports measure.
  useLayoutEffect(() => {
    const loadStatus = status.current;
    if (shown && shown.generation === loadStatus.generation && loadStatus.phase === "loading") loadStatus.phase = "ready";

    const report = () => sendReport(status.current);
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        report();
      });
    });
    // Not chained to the frames: a window the host keeps hidden until its
    // first good report may never get an animation frame.
    const timer = setInterval(report, reportIntervalMs);
    const stopResize = onWindowEvent("resize", report);
    const stopFocus = onWindowEvent("focus", report);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      clearInterval(timer);
      stopResize();
      stopFocus();
    };
  }, [shown]);

  return shown ? <LiveScene config={shown.bundle.config} backgroundSrc={shown.bundle.assets[0]?.dataUrl} /> : null;
}

// The local wall clock as seconds since midnight, and the hook that keeps a
// component on it.
import { useEffect, useState } from "preact/hooks";

export function secondsOfDayAt(moment: Date): number {
  return moment.getHours() * 3600 + moment.getMinutes() * 60 + moment.getSeconds();
}

export const clockIntervalMs = 1000;

// Every read takes the wall clock afresh instead of counting ticks, so a late
// or throttled timer causes no drift, and a clock change or a daylight-saving
// switch shows at the next read. Waking from sleep or coming back into view
// reads at once rather than waiting for the next tick.
export function useSecondsOfDay(): number | null {
  const [seconds, setSeconds] = useState<number | null>(null);
  useEffect(() => {
    const read = () => setSeconds(secondsOfDayAt(new Date()));
    read();
    const timer = setInterval(read, clockIntervalMs);
    window.addEventListener("focus", read);
    window.addEventListener("pageshow", read);
    document.addEventListener("visibilitychange", read);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", read);
      window.removeEventListener("pageshow", read);
      document.removeEventListener("visibilitychange", read);
    };
  }, []);
  return seconds;
}

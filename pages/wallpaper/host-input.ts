// What the host hands a wallpaper page: the snapshot and its generation as
// page globals set before the page loads, and later the same pair in the
// detail of a "vantrel:snapshot" event. Everything here is untrusted until the
// snapshot check has passed it.
import type { SceneReport } from "./scene-report";

declare global {
  var __VANTREL_SNAPSHOT__: unknown;
  var __VANTREL_GENERATION__: unknown;
  var __VANTREL_REPORT__: SceneReport | undefined;
}

export const snapshotEvent = "vantrel:snapshot";

// The host numbers snapshots from 1; a page it gave no number shows the first.
export function givenGeneration(value: unknown): number {
  return typeof value === "number" ? value : 1;
}

export function hostGeneration(): number {
  return givenGeneration(globalThis.__VANTREL_GENERATION__);
}

// The snapshot global, or null when the host set none (a plain browser).
export function hostSnapshot(): unknown {
  const snapshot = globalThis.__VANTREL_SNAPSHOT__;
  return snapshot === undefined || snapshot === null ? null : snapshot;
}

export type Delivery = { snapshot: unknown; generation: number };

// The host's envelope is {generation, snapshot}. Anything else, a bare
// snapshot included, is checked as a snapshot in its own right under the
// generation of the globals.
export function deliveryOfEvent(detail: unknown, fallbackGeneration: number): Delivery {
  if (typeof detail === "object" && detail !== null && "snapshot" in detail && "generation" in detail) {
    const { snapshot, generation } = detail as { snapshot: unknown; generation: unknown };
    if (typeof generation === "number") return { snapshot, generation };
  }
  return { snapshot: detail, generation: fallbackGeneration };
}

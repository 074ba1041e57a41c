// Whether the rendered poster fits its display: every text and card inside
// the scene and inside its own block. The host reveals a wallpaper only while
// this says it fits, so a cut-off poster never sits behind the icons.

export type Box = { top: number; right: number; bottom: number; left: number };

export type Measured = {
  box: Box;
  scrollWidth: number;
  scrollHeight: number;
  clientWidth: number;
  clientHeight: number;
  // The nearest enclosing block (a card, the side column, the heading or the
  // footer; the element itself when it is one), or null.
  block: Box | null;
};

// The texts and cards whose place is tested.
export const measuredClasses = [
  "task-title",
  "task-note",
  "task-time",
  "poster-title",
  "poster-subtitle",
  "side-quote",
  "status-value",
  "schedule-card",
  "focus-title",
  "focus-time",
  "focus-remaining",
  "focus-progress",
  "aside-small",
] as const;

export const blockClasses = ["schedule-card", "poster-aside", "poster-heading", "poster-status"] as const;

// Sub-pixel layout and font rounding move boxes by a pixel or so; only a
// clear excess counts. The scene's top edge is not tested: nothing is cut
// off above the poster.
const contentSlack = 2;
const sceneSlack = 1;
const blockSlack = 2;

export function elementOverflows(element: Measured, scene: Box): boolean {
  const { box, block } = element;
  if (element.scrollHeight > element.clientHeight + contentSlack) return true;
  if (element.scrollWidth > element.clientWidth + contentSlack) return true;
  if (box.bottom - scene.bottom > sceneSlack) return true;
  if (box.right - scene.right > sceneSlack) return true;
  if (scene.left - box.left > sceneSlack) return true;
  if (!block) return false;
  return (
    box.bottom - block.bottom > blockSlack ||
    box.right - block.right > blockSlack ||
    block.left - box.left > blockSlack ||
    block.top - box.top > blockSlack
  );
}

const measuredSelector = measuredClasses.map((name) => `.${name}`).join(", ");
const blockSelector = blockClasses.map((name) => `.${name}`).join(", ");

// `scene` is the root of the poster (class `wallpaper-scene`). Reads layout only.
export function detectOverflow(scene: Element): boolean {
  // The single-column layout for small windows scrolls: it never fits.
  if (scene.classList.contains("scene-narrow")) return true;
  const sceneBox = scene.getBoundingClientRect();
  for (const element of scene.querySelectorAll(measuredSelector)) {
    // Not displayed (for instance the side column of the centred layout).
    if (element.getClientRects().length === 0) continue;
    const block = element.closest(blockSelector);
    const measured: Measured = {
      box: element.getBoundingClientRect(),
      scrollWidth: element.scrollWidth,
      scrollHeight: element.scrollHeight,
      clientWidth: element.clientWidth,
      clientHeight: element.clientHeight,
      block: block && scene.contains(block) ? block.getBoundingClientRect() : null,
    };
    if (elementOverflows(measured, sceneBox)) return true;
  }
  return false;
}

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
  // How far the glyphs of the element's text reach below its last line box
  // without being cut (see glyphOverhang); 0 when not given.
  overhang?: number;
  // The element's lines are clamped on purpose (an ellipsis ends them), so
  // the lines it hides are not an overflow.
  clamped?: boolean;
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
  if (!element.clamped && element.scrollHeight > element.clientHeight + contentSlack + (element.overhang ?? 0)) return true;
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

// A face whose ascent and descent are taller than the line height (Noto CJK
// in the cards' lines of 1.2) sticks out of its line boxes by half the
// difference on either side. Engines count that into the scroll height,
// although nothing is cut: the box around the lines is as the layout set it.
// Measured on the faces really used, so the answer is the same whether or not
// an engine can squeeze a face into its line with metric overrides.
export function glyphOverhang(element: Element): number {
  let overhang = 0;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.trim() || !node.parentElement) continue;
    const lineHeight = parseFloat(getComputedStyle(node.parentElement).lineHeight);
    if (!(lineHeight > 0)) continue;
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) overhang = Math.max(overhang, (rect.height - lineHeight) / 2);
  }
  return overhang;
}

function isClamped(element: Element): boolean {
  const clamp = getComputedStyle(element).getPropertyValue("-webkit-line-clamp");
  return clamp !== "" && clamp !== "none";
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
      overhang: element.scrollHeight > element.clientHeight + contentSlack ? glyphOverhang(element) : 0,
      clamped: isClamped(element),
    };
    if (elementOverflows(measured, sceneBox)) return true;
  }
  return false;
}

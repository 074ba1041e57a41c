// Looks at the rendered poster the way a user would, independently of the
// page's own overflow test: is every part inside the region that holds it,
// is any text cut short, and how much room is left. Bundled on its own and run
// inside the page, in Chromium and in WebKitGTK alike; it only reads layout.
//
// Boxes, not glyphs: a text's vertical extent is its line boxes (set by the
// line height, the same in every engine), while its horizontal extent is its
// laid-out text, which a nowrap or ellipsised text can push past its box.

export type ProbeResult = {
  // Each a readable description: "<part> leaves <region> by N px".
  cuts: string[];
  // Texts shown with fewer lines than they have (an ellipsis at the end).
  clamped: string[];
  // Decorative and secondary side-column parts that gave way to the rest.
  dropped: string[];
  // The least room (px) left between content and the edge of its region, per
  // region kind; negative when something sticks out.
  room: Record<string, number>;
};

type Rect = { top: number; right: number; bottom: number; left: number };

// Rounding of sub-pixel layout moves boxes by a pixel or two.
const slack = 2;

function describe(element: Element): string {
  const named = [...element.classList].find((name) => !name.startsWith("is-")) ?? element.tagName.toLowerCase();
  const card = element.closest(".schedule-card");
  const id = card?.getAttribute("data-task-id");
  return id && card !== element ? `${named} of ${id}` : id ? `${named} ${id}` : named;
}

function shown(element: Element): boolean {
  if (element.getClientRects().length === 0) return false;
  return getComputedStyle(element).visibility !== "hidden";
}

// The horizontal extent of an element's own text as laid out, or null.
function textExtent(element: Element): { left: number; right: number } | null {
  let left = Infinity;
  let right = -Infinity;
  for (const node of element.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || !node.textContent?.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      if (rect.width === 0) continue;
      left = Math.min(left, rect.left);
      right = Math.max(right, rect.right);
    }
  }
  return left === Infinity ? null : { left, right };
}

function contentBox(element: Element): Rect {
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const px = (value: string) => parseFloat(value) || 0;
  return {
    top: box.top + px(style.borderTopWidth) + px(style.paddingTop),
    right: box.right - px(style.borderRightWidth) - px(style.paddingRight),
    bottom: box.bottom - px(style.borderBottomWidth) - px(style.paddingBottom),
    left: box.left + px(style.borderLeftWidth) + px(style.paddingLeft),
  };
}

// How far `inner` reaches out of `outer` on its worst side (negative: room left).
function excess(inner: Rect, outer: Rect): number {
  return Math.max(inner.bottom - outer.bottom, inner.right - outer.right, outer.left - inner.left, outer.top - inner.top);
}

// The regions a part must stay inside, innermost first. The "in progress"
// pill straddles its card's top edge by design; it must stay in its column.
const regions = [".schedule-card", ".schedule-column-heading", ".schedule-group", ".poster-aside", ".poster-heading", ".poster-status", ".poster-body"];

export function probePoster(): ProbeResult | null {
  const scene = document.querySelector(".wallpaper-scene");
  if (!scene) return null;
  const result: ProbeResult = { cuts: [], clamped: [], dropped: [], room: {} };
  const sceneBox = scene.getBoundingClientRect();
  const content = scene.querySelector(".poster-content");
  const safe = content ? contentBox(content) : sceneBox;
  const noteRoom = (kind: string, value: number) => {
    result.room[kind] = Math.min(result.room[kind] ?? Infinity, Math.round(value * 10) / 10);
  };

  for (const part of [".aside-editorial", ".aside-small", ".aside-rule"]) {
    const element = scene.querySelector(part);
    if (element && !shown(element)) result.dropped.push(describe(element));
  }

  const parts = scene.querySelectorAll(".poster-content *");
  for (const element of parts) {
    if (element.closest("svg") && element.tagName.toLowerCase() !== "svg") continue;
    if (element.tagName === "BR" || element.classList.contains("narrow-label") || !shown(element)) continue;
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    const name = describe(element);

    // Inside the scene, which clips, and inside the safe area of the content block.
    const outOfScene = excess(box, sceneBox);
    if (outOfScene > slack) result.cuts.push(`${name} leaves the scene by ${outOfScene.toFixed(1)} px`);
    const outOfSafe = excess(box, safe);
    if (outOfSafe > slack && !element.classList.contains("task-state")) result.cuts.push(`${name} leaves the safe area by ${outOfSafe.toFixed(1)} px`);

    // Inside the nearest region that holds it (the pill: its column).
    const selector = element.classList.contains("task-state") ? ".schedule-group" : null;
    const holder = selector ? element.closest(selector) : element.parentElement?.closest(regions.join(", "));
    if (holder && holder !== element && scene.contains(holder)) {
      const holderBox = holder.getBoundingClientRect();
      const out = excess(box, holderBox);
      if (out > slack) result.cuts.push(`${name} leaves ${describe(holder)} by ${out.toFixed(1)} px`);
    }

    // Text kept on one line and pushed past its own box (wrapping text stays
    // inside; only its hanging end spaces may reach out), or cut short by an
    // ellipsis or a clamp.
    const style = getComputedStyle(element);
    const extent = /^(nowrap|pre)$/.test(style.whiteSpace) ? textExtent(element) : null;
    if (extent) {
      const own = contentBox(element);
      const out = Math.max(extent.right - own.right, own.left - extent.left);
      if (out > slack) result.cuts.push(`${name}'s text runs ${out.toFixed(1)} px past its box`);
    }
    if (style.overflowX !== "visible" || style.overflowY !== "visible") {
      const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
      const clampSet = style.getPropertyValue("-webkit-line-clamp");
      if (element.scrollWidth > element.clientWidth + slack) result.cuts.push(`${name} is cut short by ${element.scrollWidth - element.clientWidth} px`);
      // A hidden line is at least a line high; glyphs taller than their line are not.
      else if (element.scrollHeight > element.clientHeight + lineHeight / 2) {
        if (clampSet && clampSet !== "none") result.clamped.push(name);
        else result.cuts.push(`${name} hides ${element.scrollHeight - element.clientHeight} px of its lines`);
      }
    }
  }

  // The room the fullest region of each kind has left.
  const aside = scene.querySelector(".poster-aside");
  if (aside && shown(aside)) {
    const inner = contentBox(aside);
    const last = [...aside.children].filter(shown).at(-1);
    // The closing lines' automatic top margin takes up whatever room is left.
    const pushed = [...aside.querySelectorAll(".aside-editorial, .aside-rule")].find(shown);
    const spare = pushed ? parseFloat(getComputedStyle(pushed).marginTop) || 0 : 0;
    if (last) noteRoom("aside", inner.bottom - last.getBoundingClientRect().bottom + spare);
  }
  for (const card of scene.querySelectorAll(".schedule-card")) {
    const inner = contentBox(card);
    for (const child of card.querySelectorAll(".task-copy, .task-time, .task-icon")) {
      const box = child.getBoundingClientRect();
      noteRoom("card", Math.min(inner.bottom - box.bottom, box.top - inner.top));
    }
  }
  const status = scene.querySelector(".poster-status");
  if (status) {
    const inner = contentBox(status);
    for (const block of status.children) {
      if (!shown(block) || block.getBoundingClientRect().height === 0) continue;
      noteRoom("footer", block.getBoundingClientRect().top - inner.top);
    }
  }
  const titles = scene.querySelector(".poster-titles");
  const heading = scene.querySelector(".poster-heading");
  if (titles && heading) {
    const title = scene.querySelector(".poster-title");
    const box = titles.getBoundingClientRect();
    const outer = heading.getBoundingClientRect();
    noteRoom("heading", Math.min(box.top - outer.top, outer.bottom - box.bottom));
    const extent = title && textExtent(title);
    if (title && extent) noteRoom("title", contentBox(title).right - contentBox(title).left - (extent.right - extent.left));
  }
  return result;
}

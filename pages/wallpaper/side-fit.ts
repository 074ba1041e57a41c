// How the side column gives way when its texts are taller than the column:
// first the decorative editorial line, then the small closing lines with their
// rule, then the focus title and the quote lose lines (ending in an ellipsis).
// The running activity's title is also on its card and in the footer, so it
// is clamped before the quote, which shows nowhere else. If the column still
// does not fit, it stays as it is and the overflow test reports it.

export type SideGiveWay = {
  editorial: boolean; // the editorial line is dropped
  small: boolean; // the rule and the small lines are dropped
  focusLines: number | null; // the focus title's most lines, or unclamped
  quoteLines: number | null; // the quote's most lines, or unclamped
};

export const fullSide: SideGiveWay = { editorial: false, small: false, focusLines: null, quoteLines: null };

// The fewest lines a clamped text keeps.
const fewestFocusLines = 1;
const fewestQuoteLines = 2;

// The column's steps from whole to most given way, for texts of these line counts.
export function giveWaySteps(focusLines: number, quoteLines: number): SideGiveWay[] {
  const steps: SideGiveWay[] = [fullSide, { ...fullSide, editorial: true }];
  let last: SideGiveWay = { ...fullSide, editorial: true, small: true };
  steps.push(last);
  for (let lines = focusLines - 1; lines >= fewestFocusLines; lines--) steps.push((last = { ...last, focusLines: lines }));
  for (let lines = quoteLines - 1; lines >= fewestQuoteLines; lines--) steps.push((last = { ...last, quoteLines: lines }));
  return steps;
}

export function sameGiveWay(a: SideGiveWay, b: SideGiveWay): boolean {
  return a.editorial === b.editorial && a.small === b.small && a.focusLines === b.focusLines && a.quoteLines === b.quoteLines;
}

// The side column's classes and custom properties for a step; the style
// sheet does the rest.
export function giveWayClasses(step: SideGiveWay): string {
  const classes = ["poster-aside"];
  if (step.editorial) classes.push("drops-editorial");
  if (step.small) classes.push("drops-small");
  if (step.focusLines !== null) classes.push("clamps-focus");
  if (step.quoteLines !== null) classes.push("clamps-quote");
  return classes.join(" ");
}

export function giveWayStyle(step: SideGiveWay): Record<string, string> {
  return {
    "--focus-lines": String(step.focusLines ?? 0),
    "--quote-lines": String(step.quoteLines ?? 0),
  };
}

function apply(aside: HTMLElement, step: SideGiveWay): void {
  aside.className = giveWayClasses(step);
  for (const [name, value] of Object.entries(giveWayStyle(step))) aside.style.setProperty(name, value);
}

function lineCount(element: Element | null): number {
  if (!element || element.getClientRects().length === 0) return 0;
  const lineHeight = parseFloat(getComputedStyle(element).lineHeight);
  if (!(lineHeight > 0)) return 0;
  return Math.round(element.getBoundingClientRect().height / lineHeight);
}

// Whether the column's shown parts end inside its padding. Layout boxes
// only: they follow the line heights alike in every engine, whatever the
// fonts' own ascent and descent.
function fits(aside: HTMLElement): boolean {
  const box = aside.getBoundingClientRect();
  const bottom = box.bottom - (parseFloat(getComputedStyle(aside).paddingBottom) || 0);
  let end = box.top;
  for (const child of aside.children) {
    if (child.getClientRects().length === 0) continue;
    end = Math.max(end, child.getBoundingClientRect().bottom);
  }
  return end <= bottom + 0.5;
}

// Finds the first step at which the column fits (the last step when none
// does), leaving the column laid out at it. Reads layout once per step tried.
export function fitSideColumn(aside: HTMLElement): SideGiveWay {
  apply(aside, fullSide);
  if (aside.getClientRects().length === 0 || fits(aside)) return fullSide;
  const steps = giveWaySteps(lineCount(aside.querySelector(".focus-title")), lineCount(aside.querySelector(".side-quote")));
  for (const step of steps.slice(1)) {
    apply(aside, step);
    if (fits(aside)) return step;
  }
  return steps[steps.length - 1];
}

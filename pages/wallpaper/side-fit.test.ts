import { describe, expect, it } from "vitest";
import { fullSide, giveWayClasses, giveWayStyle, giveWaySteps } from "./side-fit";

describe("giveWaySteps", () => {
  it("drops the editorial line, then the small lines, then clamps the focus title before the quote", () => {
    expect(giveWaySteps(3, 4)).toEqual([
      fullSide,
      { editorial: true, small: false, focusLines: null, quoteLines: null },
      { editorial: true, small: true, focusLines: null, quoteLines: null },
      { editorial: true, small: true, focusLines: 2, quoteLines: null },
      { editorial: true, small: true, focusLines: 1, quoteLines: null },
      { editorial: true, small: true, focusLines: 1, quoteLines: 3 },
      { editorial: true, small: true, focusLines: 1, quoteLines: 2 },
    ]);
  });

  it.each([
    [1, 2, 3],
    [0, 0, 3],
    [2, 1, 4],
  ])("does not clamp a text to fewer lines than it keeps (focus %i lines, quote %i lines): %i steps", (focus, quote, count) => {
    expect(giveWaySteps(focus, quote)).toHaveLength(count);
  });

  it("names each step for the style sheet", () => {
    expect(giveWayClasses(fullSide)).toBe("poster-aside");
    const last = giveWaySteps(2, 3).at(-1)!;
    expect(giveWayClasses(last)).toBe("poster-aside drops-editorial drops-small clamps-focus clamps-quote");
    expect(giveWayStyle(last)).toEqual({ "--focus-lines": "1", "--quote-lines": "2" });
  });
});

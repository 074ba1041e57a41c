import { describe, expect, it } from "vitest";
import { displayBadge, displaysCount, errorLine, toggledDisabled, type DesktopStatus, type DisplayStatus } from "./desktop-status";

const display = (changes: Partial<DisplayStatus> = {}): DisplayStatus => ({
  id: "d1",
  name: "DISPLAY1",
  width: 1920,
  height: 1080,
  scaleFactor: 1,
  primary: true,
  label: "wallpaper-d1",
  ready: false,
  error: null,
  report: null,
  ...changes,
});

const status = (changes: Partial<DesktopStatus> = {}): DesktopStatus => ({
  displays: [],
  disabled: [],
  paused: false,
  errors: [],
  generation: 1,
  ...changes,
});

describe("display badge", () => {
  it.each([
    ["paused wins over ready and error", display({ ready: true, error: "x" }), true, "已暂停"],
    ["an error wins over ready", display({ ready: true, error: "窗口失败" }), false, "未通过"],
    ["ready", display({ ready: true }), false, "已渲染"],
    ["a window without a render is loading", display(), false, "加载中"],
    ["no window is disabled", display({ label: null }), false, "未启用"],
    ["an empty error is no error", display({ ready: true, error: "" }), false, "已渲染"],
  ])("%s", (_, shown, paused, badge) => {
    expect(displayBadge(shown, paused)).toBe(badge);
  });
});

describe("displays count", () => {
  it("waits for the client before the first status", () => {
    expect(displaysCount(null)).toBe("等待客户端");
  });

  it("counts the ready displays among all, switched off ones included", () => {
    const shown = status({ displays: [display({ ready: true }), display({ id: "d2" }), display({ id: "d3", label: null })] });
    expect(displaysCount(shown)).toBe("1 / 3 已渲染");
  });
});

describe("disabled list after one check box", () => {
  it.each([
    ["unchecking adds the id", ["a"], "b", false, ["a", "b"]],
    ["checking removes the id", ["a", "b"], "a", true, ["b"]],
    ["unchecking twice lists it once", ["b"], "b", false, ["b"]],
    ["checking an enabled display keeps the list", ["a"], "b", true, ["a"]],
  ])("%s", (_, before, id, enabled, after) => {
    expect(toggledDisabled(before, id, enabled)).toEqual(after);
  });
});

describe("error line", () => {
  const withErrors = status({ errors: ["窗口一失败", "窗口二失败"] });
  it.each([
    ["the action error first", "动作失败", "轮询失败", withErrors, "动作失败"],
    ["then the poll error", "", "轮询失败", withErrors, "轮询失败"],
    ["then the status errors joined", "", "", withErrors, "窗口一失败；窗口二失败"],
    ["nothing without errors", "", "", status(), ""],
    ["nothing before a status", "", "", null, ""],
  ])("%s", (_, action, poll, shown, line) => {
    expect(errorLine(action, poll, shown)).toBe(line);
  });
});

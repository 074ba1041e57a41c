// The desktop-layer rules against a fake window tree: both layouts, the
// shell's answer to its prompt, every failure message and the health rules.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "support/fake_desktop.h"

namespace {

using namespace korvane::testing;
namespace windows = korvane::platform::windows;
using korvane::model::DisplayInfo;
using korvane::platform::desktop_layer::Layout;

constexpr const char* kNotShown = "桌面海报尚未显示。";
constexpr const char* kNotAttached = "海报未连接到可显示的桌面层。";
// attach and reveal report a broken attachment with this text, while presentation_error uses the
// one above for the same state.
constexpr const char* kNoLongerValid = "Desktop attachment is no longer valid";

// The primary monitor, 1920 by 1080 physical pixels at 150 %.
const DisplayInfo kPrimary{"win-primary", "Primary", 0, 0, 1280, 720, 1.5, true};

// Gives each test a hidden, unattached wallpaper window and short forms of the calls under test.
// No shell is built here, because the tests choose the raised layout, the classic one or none.
class DesktopLayer : public ::testing::Test {
 protected:
  // Style 0x0003 has neither CS_OWNDC (0x20) nor CS_CLASSDC (0x40); with either bit the window
  // would fail the health check that ends an attach.
  void SetUp() override {
    desktop.add_class(FakeDesktop::kModule, "VantrelWallpaperLayer",
                      {.style = 0x0003, .instance = FakeDesktop::kModule});
    wallpaper = create_framework_window(desktop, "VantrelWallpaperLayer");
    window = std::make_unique<FakeFrameworkWindow>(desktop, wallpaper);
  }

  FakeDesktop desktop;
  Handle wallpaper = 0;
  std::unique_ptr<FakeFrameworkWindow> window;

  FakeFrameworkWindow& framework() { return *window; }
  korvane::Result<void> attach(const DisplayInfo& display = kPrimary) {
    return windows::attach(desktop, framework(), display);
  }
  bool healthy() { return windows::healthy(desktop, framework()); }
  // An empty result means that the window is attached and visible; otherwise it holds the message
  // for the user.
  std::optional<std::string> presentation() { return windows::presentation_error(desktop, framework()); }
  korvane::Result<void> reveal() { return windows::reveal(desktop, framework()); }
};

// In the raised layout the icons view, the wallpaper and the worker are siblings under Progman, so
// their Z order decides what is seen. The wallpaper has to sit between the other two.
TEST_F(DesktopLayer, RaisedPutsTheWindowDirectlyBelowTheIconsView) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(attach().ok()) << attach().error();

  EXPECT_EQ(desktop.parent_of(wallpaper), shell.progman);
  EXPECT_EQ(desktop.children(shell.progman), (std::vector<Handle>{shell.icons, wallpaper, shell.worker}));
  // Progman's client area starts at the virtual screen's left edge, -1280.
  const auto& w = desktop.window(wallpaper);
  // The display's logical x 0 stays 0 in physical pixels, and 0 - (-1280) = 1280 in Progman's
  // client coordinates. The size is scaled back up: 1280 x 1.5 = 1920 and 720 x 1.5 = 1080.
  EXPECT_EQ(w.frame.left, 1280);
  EXPECT_EQ(w.frame.top, 0);
  EXPECT_EQ(w.frame.right - w.frame.left, 1920);
  EXPECT_EQ(w.frame.bottom - w.frame.top, 1080);
  // Of these five bits only the child bit may remain. The visible bit is among those that must be
  // clear, because attaching leaves the window hidden until reveal.
  EXPECT_EQ(w.style & (kWsChild | kWsPopup | kWsCaption | kWsClipSiblings | kWsVisible), kWsChild);
  EXPECT_EQ(w.extended_style & (kWsExNoActivate | kWsExToolWindow | kWsExTransparent | kWsExLayered),
            kWsExNoActivate | kWsExToolWindow | kWsExTransparent | kWsExLayered);
  EXPECT_EQ(w.extended_style & (kWsExTopmost | kWsExAppWindow | kWsExNoRedirectionBitmap), 0u);
  ASSERT_TRUE(w.layered);
  // Fully opaque, with flag 2 (LWA_ALPHA) alone. The health check later insists on both values.
  EXPECT_EQ(w.layered->alpha, 255);
  EXPECT_EQ(w.layered->flags, 2u);

  // The shell was prompted twice, each time with the hung-shell guard.
  ASSERT_EQ(desktop.sent.size(), 2u);
  // The two prompts differ only in lparam, which is 0 and then 1.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(desktop.sent[i].window, shell.progman);
    EXPECT_EQ(desktop.sent[i].message, 0x052Cu);
    EXPECT_EQ(desktop.sent[i].wparam, 0x0Du);
    EXPECT_EQ(desktop.sent[i].lparam, i);
    EXPECT_EQ(desktop.sent[i].flags, 0x0002u);
    EXPECT_EQ(desktop.sent[i].timeout_ms, 1000u);
  }

  // A hidden window counts as healthy but not as presented: health covers the attachment, and
  // presentation adds visibility.
  EXPECT_TRUE(healthy());
  EXPECT_EQ(presentation(), kNotShown);
  ASSERT_TRUE(reveal().ok()) << reveal().error();
  EXPECT_EQ(presentation(), std::nullopt);
  // Showing the window must not raise it, or it would cover the icons.
  EXPECT_EQ(desktop.children(shell.progman)[1], wallpaper);
}

// In the classic layout the icons live in another top-level window, so the wallpaper goes inside
// the worker and needs no place relative to the icons view.
TEST_F(DesktopLayer, ClassicPutsTheWindowOnTopOfTheLegacyWorker) {
  ClassicShell shell = build_classic(desktop);
  // Exists before the attach, so the order below shows that the wallpaper was really moved to the
  // top.
  Handle old_child = desktop.create("Static", shell.worker);
  ASSERT_TRUE(attach().ok()) << attach().error();

  EXPECT_EQ(desktop.parent_of(wallpaper), shell.worker);
  EXPECT_EQ(desktop.children(shell.worker), (std::vector<Handle>{wallpaper, old_child}));
  EXPECT_NE(desktop.window(wallpaper).style & kWsClipSiblings, 0u);
  EXPECT_EQ(desktop.window(wallpaper).frame.left, 1280);
  EXPECT_TRUE(healthy());
  ASSERT_TRUE(reveal().ok()) << reveal().error();
  EXPECT_EQ(presentation(), std::nullopt);

  // Anywhere among the worker's children will do.
  desktop.place_at_bottom(wallpaper);
  EXPECT_TRUE(healthy());
}

// Progman answers its prompt by building the windows of one layout or the other.
class ShellAnswersPrompt : public DesktopLayer, public ::testing::WithParamInterface<Layout> {};

// Starts with a shell that has neither layout yet, so attach has to prompt first and read the
// windows afterwards. Using facts gathered before the prompt would find no layer.
TEST_P(ShellAnswersPrompt, AttachUsesWhatTheShellBuilt) {
  Handle progman = desktop.create("Progman", 0, kWsVisible, 0, kVirtualScreen);
  Handle icons = desktop.create("SHELLDLL_DefView", progman);
  Handle expected_parent = 0;
  // Runs for each prompt, and attach sends two. Once a WorkerW exists the handler returns early,
  // so the second prompt does not build a second set of windows.
  desktop.on_prompt = [&](std::intptr_t) {
    if (desktop.find_window_ex(progman, 0, u"WorkerW") || desktop.find_window(u"WorkerW")) return;
    if (GetParam() == Layout::Raised) {
      // The raised layout is recognised by a layered icons view and a WorkerW inside Progman. New
      // windows start on top, so the worker is moved to the bottom to lie below the icons.
      desktop.window(icons).extended_style |= kWsExLayered;
      expected_parent = desktop.create("WorkerW", progman);
      desktop.place_at_bottom(expected_parent);
    } else {
      // Created before the host, so the host ends up above it. That gives the order the legacy
      // search needs: a WorkerW holding the icons, then another WorkerW below.
      expected_parent = desktop.create("WorkerW", 0, kWsVisible, 0, kVirtualScreen);
      Handle host = desktop.create("WorkerW", 0, kWsVisible, 0, kVirtualScreen);
      desktop.set_parent(icons, host);
      desktop.place_at_bottom(progman);
    }
  };
  // Looking up the layer does not prompt the shell, so nothing is found until attach has run.
  EXPECT_FALSE(windows::current_layer(desktop).ok());
  ASSERT_TRUE(attach().ok()) << attach().error();
  auto plan = windows::current_layer(desktop);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value().layout, GetParam());
  // The parent depends on the layout: Progman itself when raised, the separate worker when
  // classic.
  EXPECT_EQ(desktop.parent_of(wallpaper), GetParam() == Layout::Raised ? progman : expected_parent);
  EXPECT_EQ(plan.value().parent, desktop.parent_of(wallpaper));
  EXPECT_TRUE(healthy());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShellAnswersPrompt, ::testing::Values(Layout::Classic, Layout::Raised),
                         [](const auto& info) {
                           return std::string(info.param == Layout::Raised ? "Raised" : "Classic");
                         });

// The legacy search goes down the top-level windows to a WorkerW that holds an icons view, then
// takes the next WorkerW below it. Both results come from the same match or are both zero.
TEST_F(DesktopLayer, LegacySearchTakesTheFirstIconsHolderWithAWorkerBelow) {
  desktop.create("Progman");
  desktop.place_at_bottom(desktop.find_window(u"Progman"));
  // Top of the Z order first: a worker above every icons holder, then two
  // holders, then the two workers below them.
  Handle stray = desktop.create("WorkerW");
  Handle first = desktop.create("WorkerW");
  desktop.create("SHELLDLL_DefView", first);
  Handle second = desktop.create("WorkerW");
  desktop.create("SHELLDLL_DefView", second);
  Handle upper = desktop.create("WorkerW");
  Handle lower = desktop.create("WorkerW");
  // Sending each window to the bottom in turn leaves them in the listed order from the top down.
  // Progman follows last, so it stays below all the workers.
  for (Handle h : {stray, first, second, upper, lower}) desktop.place_at_bottom(h);
  desktop.place_at_bottom(desktop.find_window(u"Progman"));

  auto facts = windows::shell_facts(desktop);
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts.value().legacy_icons, first);
  EXPECT_EQ(facts.value().legacy_background, second);  // the next WorkerW below, itself an icons holder

  // An icons holder with no WorkerW anywhere below it is passed over.
  for (Handle h : {second, upper, lower}) desktop.destroy(h);
  // What is left is stray, first and Progman. The stray worker lies above the icons holder, so it
  // does not count as a background.
  facts = windows::shell_facts(desktop);
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts.value().legacy_icons, 0u);
  EXPECT_EQ(facts.value().legacy_background, 0u);
}

// The same missing Progman gives a different text from each function. The health check has no text
// to give and just answers false.
TEST_F(DesktopLayer, ShellFactsWithoutProgman) {
  auto facts = windows::shell_facts(desktop);
  EXPECT_EQ(facts.error(), "桌面服务暂不可用。");
  EXPECT_EQ(attach().error(), "Explorer desktop is unavailable");
  EXPECT_FALSE(healthy());
  EXPECT_EQ(reveal().error(), kNoLongerValid);
  EXPECT_EQ(presentation(), kNotAttached);
}

// One way to make attach fail. The fault runs on a complete raised shell just before the attach,
// and the name becomes the suffix of the test's name.
struct AttachFault {
  const char* name;
  std::function<void(FakeDesktop&, FakeFrameworkWindow&, RaisedShell&)> fault;
  const char* message;
};

// Without this, gtest would describe the parameter by dumping its raw bytes.
void PrintTo(const AttachFault& c, std::ostream* os) { *os << c.name; }

class AttachFailure : public DesktopLayer, public ::testing::WithParamInterface<AttachFault> {};

TEST_P(AttachFailure, GivesItsMessage) {
  RaisedShell shell = build_raised(desktop);
  FakeFrameworkWindow& w = framework();
  GetParam().fault(desktop, w, shell);
  auto r = windows::attach(desktop, w, kPrimary);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().message);
}

// A Progman that vanishes during the prompt gives the shell_facts message, not the one attach uses
// when it is absent from the start. In no_arrangement the icons view is no longer layered and no
// legacy worker exists, so neither layout matches. The opacity case puts a prefix before the
// system's text. The own_dc_class case passes every earlier step and is caught by the validity
// check on the finished attachment.
INSTANTIATE_TEST_SUITE_P(
    Faults, AttachFailure,
    ::testing::Values(
        AttachFault{"cursor_switch", [](auto&, auto& w, auto&) { w.cursor_error = "cursor events unavailable"; },
                    "cursor events unavailable"},
        AttachFault{"no_native_handle", [](auto&, auto& w, auto&) { w.handle_error = "window has no handle"; },
                    "window has no handle"},
        AttachFault{"no_arrangement",
                    [](auto& d, auto&, auto& s) { d.window(s.icons).extended_style &= ~kWsExLayered; },
                    "桌面显示层暂不可用，请重试。"},
        AttachFault{"progman_vanishes_on_prompt",
                    [](auto& d, auto&, auto& s) { d.on_prompt = [&d, s](std::intptr_t) { d.destroy(s.progman); }; },
                    "桌面服务暂不可用。"},
        AttachFault{"opacity", [](auto& d, auto&, auto&) { d.fail.set_layered = "Access is denied."; },
                    "海报显示透明度初始化失败：Access is denied."},
        AttachFault{"reparent_refused", [](auto& d, auto&, auto&) { d.fail.set_parent = true; },
                    "Failed to attach wallpaper behind desktop icons"},
        AttachFault{"placement", [](auto& d, auto&, auto&) { d.fail.set_window_pos = "The parameter is incorrect."; },
                    "The parameter is incorrect."},
        AttachFault{"own_dc_class",
                    [](auto& d, auto& w, auto&) { d.window(w.handle()).class_style |= 0x0020; },
                    "Desktop attachment is no longer valid"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor switch has to come before any change to the window or message to the shell, so that
// its failure leaves nothing to undo.
TEST_F(DesktopLayer, FailedCursorSwitchChangesNothing) {
  build_raised(desktop);
  // A copy, not a reference, so it still holds the old style after the attach.
  auto before = desktop.window(wallpaper);
  FakeFrameworkWindow& w = framework();
  w.cursor_error = "no";
  EXPECT_FALSE(windows::attach(desktop, w, kPrimary).ok());
  EXPECT_EQ(desktop.window(wallpaper).style, before.style);
  EXPECT_EQ(desktop.parent_of(wallpaper), FakeDesktop::kDesktopWindow);
  EXPECT_TRUE(desktop.sent.empty());
}

// One change to a healthy attachment and the verdict expected after it. Most changes break it;
// those marked true show what the rule deliberately tolerates.
struct HealthBreak {
  const char* name;
  std::function<void(FakeDesktop&, FakeFrameworkWindow&, Handle, RaisedShell&)> change;
  bool healthy;
};

void PrintTo(const HealthBreak& c, std::ostream* os) { *os << c.name; }

class HealthRule : public DesktopLayer, public ::testing::WithParamInterface<HealthBreak> {};

// The window is confirmed healthy before the change, so a false result afterwards can be blamed on
// that change alone.
TEST_P(HealthRule, OneBrokenConditionIsEnough) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(attach().ok());
  ASSERT_TRUE(healthy());
  FakeFrameworkWindow& w = framework();
  GetParam().change(desktop, w, wallpaper, shell);
  EXPECT_EQ(windows::healthy(desktop, w), GetParam().healthy);
}

// In above_the_icons_view, insert-after 0 is HWND_TOP and flags 3 keep size and position, so only
// the order changes. In colour_key, flags 3 adds LWA_COLORKEY to LWA_ALPHA, which shows that the
// flags must match exactly. Alpha is just as strict: 254 already fails. A missing tool-window
// style and a hidden window are the two tolerated changes.
INSTANTIATE_TEST_SUITE_P(
    Conditions, HealthRule,
    ::testing::Values(
        HealthBreak{"no_native_handle", [](auto&, auto& w, Handle, auto&) { w.handle_error = "gone"; }, false},
        HealthBreak{"progman_gone", [](auto& d, auto&, Handle, auto& s) { d.destroy(s.progman); }, false},
        HealthBreak{"no_plan", [](auto& d, auto&, Handle, auto& s) { d.window(s.icons).extended_style = 0; }, false},
        HealthBreak{"window_destroyed", [](auto& d, auto&, Handle h, auto&) { d.destroy(h); }, false},
        HealthBreak{"top_level_again", [](auto& d, auto&, Handle h, auto&) { d.set_parent(h, 0); }, false},
        HealthBreak{"under_the_icons_view", [](auto& d, auto&, Handle h, auto& s) { d.set_parent(h, s.icons); }, false},
        HealthBreak{"above_the_icons_view", [](auto& d, auto&, Handle h, auto&) { (void)d.set_window_pos(h, 0, 0, 0, 0, 0, 3); }, false},
        HealthBreak{"below_the_worker", [](auto& d, auto&, Handle h, auto&) { d.place_at_bottom(h); }, false},
        HealthBreak{"own_dc_class", [](auto& d, auto&, Handle h, auto&) { d.window(h).class_style |= 0x20; }, false},
        HealthBreak{"class_dc_class", [](auto& d, auto&, Handle h, auto&) { d.window(h).class_style |= 0x40; }, false},
        HealthBreak{"activatable", [](auto& d, auto&, Handle h, auto&) { d.window(h).extended_style &= ~kWsExNoActivate; }, false},
        HealthBreak{"not_layered", [](auto& d, auto&, Handle h, auto&) { d.window(h).extended_style &= ~kWsExLayered; }, false},
        HealthBreak{"takes_input", [](auto& d, auto&, Handle h, auto&) { d.window(h).extended_style &= ~kWsExTransparent; }, false},
        HealthBreak{"tool_window_not_needed", [](auto& d, auto&, Handle h, auto&) { d.window(h).extended_style &= ~kWsExToolWindow; }, true},
        HealthBreak{"alpha_254", [](auto& d, auto&, Handle h, auto&) { d.window(h).layered->alpha = 254; }, false},
        HealthBreak{"colour_key", [](auto& d, auto&, Handle h, auto&) { d.window(h).layered->flags = 3; }, false},
        HealthBreak{"layered_unreadable", [](auto& d, auto&, Handle, auto&) { d.fail.layered_read = true; }, false},
        HealthBreak{"not_a_child", [](auto& d, auto&, Handle h, auto&) { d.window(h).style &= ~kWsChild; }, false},
        HealthBreak{"hidden_is_still_healthy", [](auto& d, auto&, Handle h, auto&) { d.window(h).style &= ~kWsVisible; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each fault is undone before the next, and the successful reveal after the clipping case shows
// that a failed attempt does not spoil a later one.
TEST_F(DesktopLayer, RevealFailures) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(attach().ok());

  desktop.fail.set_window_pos = "Access is denied.";
  EXPECT_EQ(reveal().error(), "Access is denied.");
  desktop.fail.set_window_pos.clear();

  // The wallpaper's own visible bit is not enough, because a child of a hidden parent is not
  // visible either.
  desktop.window(shell.progman).style &= ~kWsVisible;
  EXPECT_EQ(reveal().error(), kNotShown);
  desktop.window(shell.progman).style |= kWsVisible;

  // A parent whose client area no longer holds the window clips it.
  desktop.window(shell.progman).frame.right = 1920 - 2;
  EXPECT_EQ(reveal().error(), "海报被桌面父窗口裁切，请重新应用。");
  desktop.window(shell.progman).frame.right = 1920;
  EXPECT_TRUE(reveal().ok());

  // Loses the click-through style, so the window is no longer healthy and showing it must not
  // count as success.
  desktop.window(wallpaper).extended_style &= ~kWsExTransparent;
  EXPECT_EQ(reveal().error(), kNoLongerValid);
}

TEST_F(DesktopLayer, PresentationErrorsInOrder) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(attach().ok());
  EXPECT_EQ(presentation(), kNotShown);
  ASSERT_TRUE(reveal().ok());
  EXPECT_EQ(presentation(), std::nullopt);

  desktop.window(shell.progman).style &= ~kWsVisible;  // hides the window through its parent
  EXPECT_EQ(presentation(), kNotShown);
  desktop.window(shell.progman).style |= kWsVisible;

  // Renaming the worker's class removes the raised layout without touching the wallpaper. The
  // window is still visible, so the error comes from the attachment.
  desktop.window(shell.worker).class_name = u"Static";
  EXPECT_EQ(presentation(), kNotAttached);
  desktop.window(shell.worker).class_name = u"WorkerW";

  FakeFrameworkWindow& w = framework();
  // The framework's own text is replaced here by a fixed message, whereas attach passes it on as
  // it is.
  w.handle_error = "no window";
  EXPECT_EQ(windows::presentation_error(desktop, w), "桌面海报窗口不可用。");
}

// Uses the classic layout because there the wallpaper is a child of the worker and is destroyed
// with it. The framework object still returns the old handle, so each function has to cope with a
// dead window.
TEST_F(DesktopLayer, WindowsDestroyedByAShellRestartAreReportedNotTouched) {
  ClassicShell shell = build_classic(desktop);
  ASSERT_TRUE(attach().ok());
  ASSERT_TRUE(reveal().ok());
  desktop.destroy(shell.worker);  // takes our child window with it
  ASSERT_FALSE(desktop.alive(wallpaper));

  EXPECT_FALSE(healthy());
  EXPECT_EQ(presentation(), kNotAttached);
  EXPECT_EQ(reveal().error(), kNoLongerValid);
  // The diagnostic returns an error for a dead handle instead of a partly filled record.
  EXPECT_EQ(windows::diagnostic(desktop, framework()).error(), "Invalid window handle.");
}

// Compares the child with the parent's client area, not its frame. Measuring from the frame would
// shift every case by the 8-pixel border.
TEST_F(DesktopLayer, InsideParentAllowsOnePixelEitherWay) {
  // A framed parent: its client area starts 8 pixels inside its frame.
  Handle parent = desktop.create("Frame", 0, kWsVisible, 0, {100, 50, 516, 366});
  desktop.window(parent).border = 8;  // client area: screen (108, 58) to (508, 358)
  Handle child = desktop.create("Child", parent);
  struct Case {
    const char* name;
    Rect frame;  // in the parent's client coordinates
    bool inside;
  };
  // The client area is 400 by 300, so a right edge of 401 passes and 402 does not; the same single
  // pixel is allowed on the other sides. Empty rectangles are refused even though they lie well
  // inside.
  const Case cases[] = {
      {"exact", {0, 0, 400, 300}, true},
      {"one_pixel_beyond_every_side", {-1, -1, 401, 301}, true},
      {"two_pixels_left", {-2, 0, 400, 300}, false},
      {"two_pixels_above", {0, -2, 400, 300}, false},
      {"two_pixels_right", {0, 0, 402, 300}, false},
      {"two_pixels_below", {0, 0, 400, 302}, false},
      {"zero_width", {10, 10, 10, 20}, false},
      {"zero_height", {10, 10, 20, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.window(child).frame = c.frame;
    EXPECT_EQ(windows::inside_parent(desktop, child, parent), c.inside);
  }
  // Back to a frame that fits, so that the false results below can only come from the failed
  // reads.
  desktop.window(child).frame = {0, 0, 400, 300};
  desktop.fail.client_rect = true;
  EXPECT_FALSE(windows::inside_parent(desktop, child, parent));
  desktop.fail.client_rect = false;
  desktop.fail.window_rect = "Invalid window handle.";
  EXPECT_FALSE(windows::inside_parent(desktop, child, parent));
}

// The walk from sibling to sibling needs two guards, because a chain that changes while it is read
// could loop or run on without end.
TEST_F(DesktopLayer, OrderWalkStopsAtARepeatAndAt512) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(attach().ok());
  // The handle after the worker is one already seen, so the walk ends there and lists each window
  // once.
  desktop.next_override[shell.worker] = shell.icons;  // the chain loops back to the top
  EXPECT_EQ(windows::window_order(desktop, shell.progman),
            (std::vector<Handle>{shell.icons, wallpaper, shell.worker}));
  EXPECT_TRUE(healthy());

  // The loop has to go first, or the repeat guard could end the walk before the limit is reached.
  desktop.next_override.clear();
  // New children go on top, which makes 603 in all and pushes the original three to the end, past
  // the limit.
  for (int i = 0; i < 600; ++i) desktop.create("Static", shell.progman);
  auto list = windows::window_order(desktop, shell.progman);
  EXPECT_EQ(list.size(), 512u);
  // The icons view and the wallpaper are now beyond the first 512 children.
  EXPECT_FALSE(healthy());
}

}  // namespace

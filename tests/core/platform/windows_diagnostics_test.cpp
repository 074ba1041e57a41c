// The window and desktop diagnostics: every check laid out, keys sorted,
// style words as unsigned 32-bit numbers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/windows.h"
#include "support/fake_desktop.h"

namespace {

using namespace korvane::testing;
namespace windows = korvane::platform::windows;
using korvane::json::Json;

// One display at the origin, so the window's expected frame is exactly 0, 0, 1920 by 1080.
const korvane::model::DisplayInfo kDisplay{"win-1", "One", 0, 0, 1920, 1080, 1, true};

// Gives each test a fresh fake desktop with one unattached wallpaper window. The window object
// works on the desktop and is declared after it, so it is destroyed first.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class has to exist before a window is made from it. Its style comes back as classStyle 3
    // in the report.
    desktop.add_class(FakeDesktop::kModule, "VantrelWallpaperLayer", {.style = 0x0003, .instance = FakeDesktop::kModule});
    wallpaper = create_framework_window(desktop, "VantrelWallpaperLayer");
    window = std::make_unique<FakeFrameworkWindow>(desktop, wallpaper);
  }
  FakeDesktop desktop;
  Handle wallpaper = 0;
  std::unique_ptr<FakeFrameworkWindow> window;
};

TEST_F(Diagnostics, WindowDiagnosticOfAPresentedWindow) {
  RaisedShell shell = build_raised(desktop);
  ASSERT_TRUE(windows::attach(desktop, *window, kDisplay).ok());
  ASSERT_TRUE(windows::reveal(desktop, *window).ok());
  auto r = windows::diagnostic(desktop, *window);
  ASSERT_TRUE(r.ok()) << r.error();
  // Read after attach and reveal, so that the report is compared with the styles the window has
  // now and not with those it was created with.
  const std::uint32_t style = desktop.window(wallpaper).style;
  const std::uint32_t extended = desktop.window(wallpaper).extended_style;
  Json expected = {
      {"alphaInitialized", true},
      {"attached", true},
      {"childStyle", style},
      {"class", "VantrelWallpaperLayer"},
      {"classStyle", 3},
      {"correctZOrder", true},
      {"extendedStyle", extended},
      {"framePixels", {{"height", 1080}, {"width", 1920}, {"x", 0}, {"y", 0}}},
      {"hwnd", wallpaper},
      {"insideParent", true},
      {"layeredAlpha", 255},
      {"layeredFlags", 2},
      {"layout", "raised"},
      {"noActivate", true},
      {"parentClass", "Progman"},
      {"parentHwnd", shell.progman},
      {"parentVisible", true},
      {"presentationError", nullptr},
      {"presented", true},
      {"transparentInput", true},
      {"visible", true},
  };
  EXPECT_EQ(r.value(), expected);
  EXPECT_EQ(r.value().size(), 21u);
  // Sorted keys in the written text.
  std::string text = korvane::json::dump_compact(r.value());
  // Equal objects say nothing about the order in which keys are written, so the order is checked
  // in the text itself.
  EXPECT_LT(text.find("\"alphaInitialized\""), text.find("\"attached\""));
  EXPECT_LT(text.find("\"transparentInput\""), text.find("\"visible\""));
}

TEST_F(Diagnostics, StyleWordsAreUnsigned32Bit) {
  auto r = windows::diagnostic(desktop, *window);  // an unattached popup
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value()["childStyle"].is_number_unsigned());
  // The sum is 0x84C00000, or 2227175424. With the top bit set, a signed 32-bit reading would be
  // negative.
  EXPECT_EQ(r.value()["childStyle"].get<std::uint64_t>(), std::uint64_t{0x80000000} | 0x04000000 | 0x00C00000);
  // Without an attach the parent is the desktop window itself, so the parent fields are filled and
  // not null.
  EXPECT_EQ(r.value()["parentHwnd"], FakeDesktop::kDesktopWindow);
  EXPECT_EQ(r.value()["parentClass"], "#32769");
}

TEST_F(Diagnostics, UnreadableLayeredStateAndMissingPlan) {
  build_raised(desktop);
  ASSERT_TRUE(windows::attach(desktop, *window, kDisplay).ok());
  // A failed layered read does not fail the diagnostic. Alpha becomes null and the flags 0, and
  // attached turns false although the attach above succeeded.
  desktop.fail.layered_read = true;
  auto r = windows::diagnostic(desktop, *window);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value()["layeredAlpha"].is_null());
  EXPECT_EQ(r.value()["layeredFlags"], 0);
  EXPECT_EQ(r.value()["alphaInitialized"], false);
  EXPECT_EQ(r.value()["attached"], false);
  EXPECT_EQ(r.value()["presentationError"], "海报未连接到可显示的桌面层。");

  desktop.fail.layered_read = false;
  // Takes away the WorkerW under Progman, so no layout can be chosen. Only what depends on the
  // layout is lost: the class and the alpha, readable again, are still reported.
  desktop.destroy(desktop.find_window_ex(desktop.find_window(u"Progman"), 0, u"WorkerW"));
  r = windows::diagnostic(desktop, *window);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value()["layout"].is_null());
  EXPECT_EQ(r.value()["correctZOrder"], false);
  EXPECT_EQ(r.value()["layeredAlpha"], 255);
  EXPECT_EQ(r.value()["class"], "VantrelWallpaperLayer");
  EXPECT_EQ(r.value().size(), 21u);
}

TEST_F(Diagnostics, WindowDiagnosticFailures) {
  // Unlike the layered state, the window rectangle is essential: when it cannot be read, the whole
  // diagnostic fails with that text.
  desktop.fail.window_rect = "Invalid window handle.";
  EXPECT_EQ(windows::diagnostic(desktop, *window).error(), "Invalid window handle.");
  // The rectangle failure is still set, so getting this text shows that the handle is asked for
  // first.
  window->handle_error = "no native window";
  EXPECT_EQ(windows::diagnostic(desktop, *window).error(), "no native window");
}

TEST_F(Diagnostics, DesktopDiagnosticWithoutProgman) {
  // With no Progman there is nothing to describe, so the object holds the error alone, without
  // null placeholders for the other keys.
  EXPECT_EQ(korvane::json::dump_compact(windows::desktop_diagnostic(desktop)),
            R"({"error":"桌面服务暂不可用。"})");
}

TEST_F(Diagnostics, DesktopDiagnosticOfTheRaisedLayout) {
  RaisedShell shell = build_raised(desktop);
  desktop.window(shell.progman).extended_style = 0x80000000;  // a high bit stays unsigned
  Json out = windows::desktop_diagnostic(desktop);
  // The selected block repeats handles listed above it: the WorkerW as background, the icon view
  // as icons and Progman as parent. Children are listed with the icons before the worker.
  Json expected = {
      {"childBackgroundHwnd", shell.worker},
      {"children",
       Json::array({{{"class", "SHELLDLL_DefView"}, {"extendedStyle", 0x00080000}, {"hwnd", shell.icons}, {"visible", true}},
                    {{"class", "WorkerW"}, {"extendedStyle", 0}, {"hwnd", shell.worker}, {"visible", true}}})},
      {"directIconsHwnd", shell.icons},
      {"directIconsLayered", true},
      {"error", nullptr},
      {"legacyBackgroundHwnd", 0},
      {"legacyIconsHwnd", 0},
      {"progmanExtendedStyle", 0x80000000u},
      {"progmanHwnd", shell.progman},
      {"progmanVisible", true},
      {"selected", {{"background", shell.worker}, {"icons", shell.icons}, {"layout", "raised"}, {"parent", shell.progman}}},
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(desktop.sent.empty());  // the diagnostic never prompts the shell
}

TEST_F(Diagnostics, DesktopDiagnosticWhenSelectFails) {
  RaisedShell shell = build_raised(desktop);
  // Clears the 0x00080000 that the raised shell gives its icon view. The icons then no longer
  // count as layered and selection fails, but the windows found are still listed, so the report
  // shows why.
  desktop.window(shell.icons).extended_style = 0;
  Json out = windows::desktop_diagnostic(desktop);
  EXPECT_TRUE(out["selected"].is_null());
  EXPECT_EQ(out["error"], "桌面显示层暂不可用，请重试。");
  EXPECT_EQ(out["directIconsLayered"], false);
  EXPECT_EQ(out["children"].size(), 2u);
}

}  // namespace

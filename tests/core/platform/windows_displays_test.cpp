// Display enumeration, the wallpaper window class and the UTF-16 readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"
#include "support/fake_desktop.h"

namespace {

using namespace korvane::testing;
namespace windows = korvane::platform::windows;

// The fake gives each monitor a physical-pixel rectangle and a dpi, and the expected scale factor
// is dpi / 96. Position and size are both divided by that factor. The four monitors cover plain,
// scaled, below-96 and failed-query dpi in turn.
TEST(Displays, LogicalPixelsFromEachMonitorsEffectiveDpi) {
  FakeDesktop d;
  d.add_monitor({0, 0, 1920, 1080}, "\\\\.\\DISPLAY1", true,
                std::pair<std::string, std::string>{"\\\\?\\DISPLAY#ABC123#5&1a", "Dell U2720Q"}, 96);
  d.add_monitor({-2560, 0, 0, 1440}, "\\\\.\\DISPLAY2", false,
                std::pair<std::string, std::string>{"\\\\?\\DISPLAY#XYZ#7&2b", "LG Ultra"}, 144);
  d.add_monitor({1920, 0, 3200, 1024}, "\\\\.\\DISPLAY3", false, std::nullopt, 72);
  d.add_monitor({0, 1080, 1024, 1848}, "\\\\.\\DISPLAY4", false,
                std::pair<std::string, std::string>{"id4", "name4"}, 192);
  // The monitor still carries 192 dpi, which would mean factor 2.0 and height 384. Height 768,
  // which is 1848 - 1080 undivided, therefore proves that the failed query fell back to 1.0.
  d.monitors[3].dpi_fails = true;

  auto list = d.monitors.size();
  auto r = windows::displays(d);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), list);
  const auto& v = r.value();

  EXPECT_EQ(v[0].id, "win-\\\\?\\DISPLAY#ABC123#5&1a");
  EXPECT_EQ(v[0].name, "Dell U2720Q");
  EXPECT_TRUE(v[0].primary);
  EXPECT_EQ(v[0].scale_factor, 1.0);

  // 2560 x 1440 at (-2560, 0) and 144 dpi: unrounded logical pixels.
  EXPECT_EQ(v[1].scale_factor, 1.5);
  // 2560 / 1.5 has no exact binary value, so this and the width use a tolerant comparison. The
  // exact checks fit y and height, because 0 / 1.5 and 1440 / 1.5 = 960 come out whole.
  EXPECT_DOUBLE_EQ(v[1].x, -2560 / 1.5);
  EXPECT_EQ(v[1].y, 0.0);
  EXPECT_DOUBLE_EQ(v[1].width, 2560 / 1.5);
  EXPECT_EQ(v[1].height, 960.0);
  EXPECT_FALSE(v[1].primary);

  // No device interface name: the display device name serves as both.
  EXPECT_EQ(v[2].id, "win-\\\\.\\DISPLAY3");
  EXPECT_EQ(v[2].name, "\\\\.\\DISPLAY3");
  EXPECT_EQ(v[2].scale_factor, 1.0);  // 72 dpi is never below 1
  EXPECT_EQ(v[2].x, 1920.0);
  // 3200 - 1920 = 1280 passes through unchanged. Dividing by 72 / 96 = 0.75 would have enlarged it
  // to about 1706.7.
  EXPECT_EQ(v[2].width, 1280.0);

  EXPECT_EQ(v[3].scale_factor, 1.0);  // a failed DPI query
  EXPECT_EQ(v[3].height, 768.0);
  EXPECT_EQ(d.last_display_device_flags, 1u);  // EDD_GET_DEVICE_INTERFACE_NAME
}

// One bad monitor must not cost the caller the others, so it is skipped and the remaining order is
// kept. A failed enumeration is an error instead of an empty list, which lets a caller tell it
// from a desktop without monitors.
TEST(Displays, UnreadableMonitorIsLeftOutAndFailedEnumerationGivesNoList) {
  FakeDesktop d;
  d.add_monitor({0, 0, 800, 600}, "\\\\.\\DISPLAY1", true);
  d.add_monitor({800, 0, 1600, 600}, "\\\\.\\DISPLAY2", false);
  d.add_monitor({1600, 0, 2400, 600}, "\\\\.\\DISPLAY3", false);
  d.monitors[1].info_fails = true;
  auto r = windows::displays(d);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].id, "win-\\\\.\\DISPLAY1");
  EXPECT_EQ(r.value()[1].id, "win-\\\\.\\DISPLAY3");

  d.fail.enum_monitors = true;
  EXPECT_EQ(windows::displays(d).error(), "Cannot enumerate Windows displays");
}

TEST(DisplayJson, EightSortedKeys) {
  korvane::model::DisplayInfo info{"win-a", "A", -1706.5, 0, 1706.5, 960, 1.5, false};
  // The JSON text is compared byte for byte, so key order and number format are part of the
  // contract. Whole doubles keep their ".0", as in 960.0, and -1706.5 is exact in binary and
  // prints without rounding noise.
  EXPECT_EQ(korvane::json::dump_compact(to_json(info)),
            R"({"height":960.0,"id":"win-a","name":"A","primary":false,"scaleFactor":1.5,"width":1706.5,"x":-1706.5,"y":0.0})");
}

// The reader takes a whole UTF-16 buffer, ends at the first NUL if there is one and returns UTF-8.
// Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, and the text after it is kept.
TEST(WideString, StopsAtNulAndReplacesInvalidUnits) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string text;
  };
  // The explicit lengths matter: 13 counts 8 letters, the NUL and 4 letters of junk, whereas a
  // plain literal would end at the NUL and test nothing. The expected text for lone_high is split
  // before "B" because B is a hex digit and would be read into the \xBD escape.
  const Case cases[] = {
      {"up_to_nul", std::u16string(u"DISPLAY1\0junk", 13), "DISPLAY1"},
      {"no_nul", u"ABCD", "ABCD"},
      {"empty", std::u16string(u"\0", 1), ""},
      {"chinese", u"显示器", "显示器"},
      {"surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone_high", std::u16string{u'A', char16_t(0xD800), u'B'}, "A\xEF\xBF\xBD" "B"},
      {"lone_low", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
      {"high_at_end", std::u16string{u'A', char16_t(0xDBFF)}, "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows::wide_string(c.units), c.text);
  }
}

TEST(WindowClass, ReadsLongNamesWholeAndUnreadableAsEmpty) {
  FakeDesktop d;
  // 255 characters would expose a reader that cuts the name short at a smaller buffer.
  std::string long_name(255, 'k');
  Handle h = d.create(long_name);
  EXPECT_EQ(windows::window_class(d, h), long_name);
  EXPECT_EQ(windows::window_class(d, 0xDEAD), "");
}

class WallpaperClass : public ::testing::Test {
 protected:
  // The class must be added before the window is created from it. Its extra bytes, icons and
  // background have distinct values, so a field copied into the wrong place shows up.
  void SetUp() override {
    // CS_VREDRAW | CS_HREDRAW | CS_OWNDC | CS_DBLCLKS
    control_class = {0x0001 | 0x0002 | 0x0020 | 0x0008, 0x7FF61234, 8, 16, FakeDesktop::kModule,
                     0x10001, 0x10003, 0x10005, 0, 0x10007};
    d.add_class(FakeDesktop::kModule, "KorvaneControl", control_class);
    control_handle = d.create("KorvaneControl", 0, 0);
  }
  FakeDesktop d;
  WindowClass control_class;
  Handle control_handle = 0;
};

// The copy keeps the control window's procedure and resources but not its CS_OWNDC bit: style 0x2B
// goes in and 0x0B comes out. Windows does not allow layered windows on a class with that style.
TEST_F(WallpaperClass, CopiesTheControlWindowsClassOnce) {
  FakeFrameworkWindow control(d, control_handle);
  auto r = windows::wallpaper_class(d, &control);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "VantrelWallpaperLayer");
  EXPECT_EQ(d.registrations, 1);
  const WindowClass* made = d.registered("VantrelWallpaperLayer");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->style, 0x0001u | 0x0002u | 0x0008u);
  EXPECT_EQ(made->procedure, control_class.procedure);
  EXPECT_EQ(made->class_extra, 8);
  EXPECT_EQ(made->window_extra, 16);
  EXPECT_EQ(made->instance, FakeDesktop::kModule);
  EXPECT_EQ(made->icon, control_class.icon);
  EXPECT_EQ(made->cursor, control_class.cursor);
  EXPECT_EQ(made->background, control_class.background);
  EXPECT_EQ(made->small_icon, control_class.small_icon);

  // The class now exists, so the second call must return its name without registering again; the
  // counter staying at 1 shows that.
  r = windows::wallpaper_class(d, &control);
  EXPECT_EQ(r.value(), "VantrelWallpaperLayer");
  EXPECT_EQ(d.registrations, 1);
}

// Each fault is cleared before the next is set, so a message can come from one cause alone. The
// null control window needs no fault and goes first.
TEST_F(WallpaperClass, Failures) {
  FakeFrameworkWindow control(d, control_handle);
  EXPECT_EQ(windows::wallpaper_class(d, nullptr).error(), "控制窗口尚未就绪。");

  control.handle_error = "the window has no native handle";
  EXPECT_EQ(windows::wallpaper_class(d, &control).error(), "the window has no native handle");
  control.handle_error.clear();

  d.fail.register_class = true;
  EXPECT_EQ(windows::wallpaper_class(d, &control).error(), "无法创建兼容的海报窗口类。");
  d.fail.register_class = false;

  d.fail.class_info = "Class does not exist.";
  EXPECT_EQ(windows::wallpaper_class(d, &control).error(), "Class does not exist.");
  d.fail.class_info.clear();

  // Someone else's class of that name that cannot carry layered windows.
  d.add_class(FakeDesktop::kModule, "VantrelWallpaperLayer", {.style = 0x0040, .instance = FakeDesktop::kModule});
  // 0x0040 is CS_CLASSDC, which rules out layered windows just as CS_OWNDC does. A class found
  // under the right name is therefore checked before it is reused.
  EXPECT_EQ(windows::wallpaper_class(d, &control).error(), "海报窗口类不支持分层显示。");
  // Neither the refused registration nor the class added by hand counts as a registration.
  EXPECT_EQ(d.registrations, 0);
}

}  // namespace

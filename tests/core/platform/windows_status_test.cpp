/*
 * Checks that the status record combines the host's stored entry with the live state of the
 * wallpaper window. The fixture attaches a window below the icons but leaves it hidden, then
 * stores a matching entry in the host state. Each test reveals the window or breaks access to it
 * and reads the first display's record through host::build_status. Expected diagnostics and
 * presentation errors are mostly computed by calling the windows functions on the same fake
 * desktop, so the tests check that they are passed on unchanged.
 */
#include "platform/windows_status.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_desktop.h"

using namespace korvane;
using namespace korvane::testing;
namespace windows = korvane::platform::windows;
using json::Json;
using std::chrono::seconds;

namespace {

// One monitor, the raised shell and one wallpaper window, whose page has
// rendered the current generation.
class WindowsStatus : public ::testing::Test {
 protected:
  // The order matters: the window needs its class, and attach needs both the shell and a display
  // read back from the fake monitor.
  void SetUp() override {
    desktop.add_monitor({0, 0, 1920, 1080}, "\\\\.\\DISPLAY1", true, std::pair{"MONITOR\\ONE", "One"});
    build_raised(desktop);
    desktop.add_class(FakeDesktop::kModule, "VantrelWallpaperLayer", {.style = 0x0003, .instance = FakeDesktop::kModule});
    window = std::make_unique<FakeFrameworkWindow>(desktop, create_framework_window(desktop, "VantrelWallpaperLayer"));
    auto displays = windows::displays(desktop);
    ASSERT_TRUE(displays.ok()) << displays.error();
    shown = displays.value().at(0);
    ASSERT_TRUE(windows::attach(desktop, *window, shown).ok());

    host::Entry entry;
    entry.display = shown;
    // Must equal the label that the source's lookup accepts, or the entry would find no window.
    entry.label = "wallpaper-1";
    entry.created = clock.monotonic() - seconds(5);
    entry.last_report = clock.monotonic();
    entry.report = model::SceneReport{1, 1920, 1080, 1, std::nullopt, "active", "09:00", 32400, false,
                                      "2024-01-01T09:00:00.000Z", std::nullopt};
    state.inner.lock()->entries[shown.id] = entry;
  }

  // Checks the top-level fields on each call, then returns the first display's record. The checks
  // are EXPECT because gtest's ASSERT cannot be used in a function that returns a value; a failed
  // build returns JSON null instead.
  Json display_record() {
    auto record = host::build_status(state, source);
    EXPECT_TRUE(record.ok()) << record.error();
    if (!record.ok()) return nullptr;
    EXPECT_EQ(record.value()["platform"], "windows");
    EXPECT_EQ(record.value()["pid"], 77);
    EXPECT_EQ(record.value()["startup"], Json({{"enabled", false}}));
    EXPECT_EQ(record.value()["desktop"], windows::desktop_diagnostic(desktop));
    return record.value()["displays"].at(0);
  }

  FakeDesktop desktop;
  FakeClock clock;
  host::HostState state{"evidence", clock};
  std::unique_ptr<FakeFrameworkWindow> window;
  // The lookup reads this through the captured fixture when it is called, so a test can make the
  // window unknown after the source has been built.
  bool window_known = true;
  model::DisplayInfo shown;
  windows::StatusSource source{desktop,
                               [this](std::string_view label) -> windows::FrameworkWindow* {
                                 return window_known && label == "wallpaper-1" ? window.get() : nullptr;
                               },
                               [] { return Json{{"enabled", false}}; }, 77};
};

TEST_F(WindowsStatus, ARevealedWindowIsReadyWithItsDiagnostic) {
  ASSERT_TRUE(windows::reveal(desktop, *window).ok());
  Json shown_record = display_record();
  EXPECT_EQ(shown_record["ready"], true);
  EXPECT_TRUE(shown_record["error"].is_null());
  EXPECT_EQ(shown_record["native"], windows::diagnostic(desktop, *window).value());
  EXPECT_EQ(shown_record["native"]["presented"], true);
}

// Attached but never revealed, so the record carries a diagnostic and an error at the same time.
TEST_F(WindowsStatus, AWindowNotYetShownGivesItsPresentationError) {
  Json shown_record = display_record();
  EXPECT_EQ(shown_record["ready"], false);
  EXPECT_EQ(shown_record["error"], windows::presentation_error(desktop, *window).value());
  EXPECT_EQ(shown_record["native"]["presented"], false);
}

// The window is revealed first, so that its missing handle is the reason it is not ready. Losing
// the handle and losing the label both leave native null, but an unknown label has the host's own
// message.
TEST_F(WindowsStatus, AWindowWithoutHandleOrLabelHasNoDiagnostic) {
  ASSERT_TRUE(windows::reveal(desktop, *window).ok());
  window->handle_error = "window gone";
  Json shown_record = display_record();
  EXPECT_EQ(shown_record["ready"], false);
  EXPECT_TRUE(shown_record["native"].is_null());

  window_known = false;
  shown_record = display_record();
  EXPECT_TRUE(shown_record["native"].is_null());
  EXPECT_EQ(shown_record["error"], host::kWindowUnavailable);
}

}  // namespace

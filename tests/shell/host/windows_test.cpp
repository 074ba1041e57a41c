/*
 * Drives the host's wallpaper passes against a fake shell, with a desktop layer that only records
 * what it is asked. A pass compares displays with the host state and creates, feeds or closes
 * windows; a report from a page then reveals its window. The layer, the windows adapter and the
 * host state are shared by the passes of a test, so each step builds on the one before. The last
 * test puts the Win32 layer on the same fake shell, with a fake desktop tree.
 */
#include "shell/host/windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"
#include "shell/host/ui_thread.h"
#include "shell/host/windows_desktop_layer.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "window_sync.h"

namespace {

using namespace korvane;
using namespace korvane::shell;

// A desktop layer that attaches nothing: every call must come on the UI
// thread, and a reveal shows the window.
class FakeLayer final : public DesktopLayer {
 public:
  explicit FakeLayer(UiExecutor& ui) : ui_(ui) {}
  std::vector<model::DisplayInfo> list;
  std::vector<std::string> attached;
  // Once set it stays set, so one check at the end of a test covers the calls of every pass.
  bool off_ui_thread = false;

  Result<std::vector<model::DisplayInfo>> displays() override {
    note();
    return list;
  }
  Result<std::string> wallpaper_class() override {
    note();
    return std::string("VantrelWallpaperLayer");
  }
  bool healthy(const Window&) override {
    note();
    return true;
  }
  Result<void> attach(const Window& window, const model::DisplayInfo& display) override {
    note();
    // Records label and display together, as in "wallpaper-1@A", so a window put on the wrong
    // display shows up.
    attached.push_back(window.label() + "@" + display.id);
    return success();
  }
  Result<void> reveal(const Window& window) override {
    note();
    return window.show();
  }
  std::optional<std::string> presentation_error(const Window&) override {
    note();
    return std::nullopt;
  }

 private:
  void note() { off_ui_thread = off_ui_thread || !ui_.on_ui_thread(); }
  UiExecutor& ui_;
};

// A report that agrees with the 1280 by 720 test display; only the generation varies.
model::SceneReport good_report(std::uint64_t generation) {
  model::SceneReport report;
  report.generation = generation;
  report.width = 1280;
  report.height = 720;
  report.dpr = 1;
  report.phase = "active";
  return report;
}

TEST(HostWallpaperWindows, APassBuildsFeedsRevealsAndClosesShellWindows) {
  fake::FakeShell fake(shell::testing::config_named("test"));
  fake.start();
  korvane::testing::FakeClock clock;
  host::HostState state(std::filesystem::temp_directory_path(), clock);
  HostUiThread ui(fake.shell().ui());
  FakeLayer layer(fake.shell().ui());
  model::DisplayInfo display;
  display.id = "A";
  // A fractional width, to show that the window gets whole pixels: 1280.4 becomes 1280.
  display.width = 1280.4;
  display.height = 720;
  display.primary = true;
  layer.list = {display};
  HostWallpaperWindows windows(fake.shell(), layer);
  host::Wallpapers app{state, ui, windows};

  ASSERT_TRUE(host::sync_windows(app).ok());
  auto window = fake.window("wallpaper-1");
  ASSERT_TRUE(window);
  const WindowSpec& spec = window->spec();
  EXPECT_EQ(spec.page, "wallpaper.html");
  EXPECT_EQ(spec.title, "Korvane Wallpaper");
  EXPECT_EQ(spec.size.width, 1280);
  EXPECT_EQ(spec.size.height, 720);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.focusable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.position);
  EXPECT_EQ(spec.compositing, WindowSpec::Compositing::never);
  EXPECT_FALSE(spec.reload_when_page_ends);
  // The first scene travels in the creation script, so the page has it before any script is run in
  // the window.
  EXPECT_EQ(spec.init_script, host::creation_script(state.inner.lock()->snapshot, 1));
  EXPECT_EQ(layer.attached, std::vector<std::string>{"wallpaper-1@A"});

  // Asks the next pass to send the scene to the window that is already open; the pass must feed
  // it, not build another.
  state.inner.lock()->publish_needed = true;
  ASSERT_TRUE(host::sync_windows(app).ok());
  ASSERT_EQ(window->scripts().size(), 1u);
  // A search limited to position 0, so it tests that the script starts with this text.
  EXPECT_EQ(window->scripts()[0].rfind("((envelope)=>{", 0), 0u);

  // The window was created hidden and becomes visible only now, when its page reports an active
  // scene.
  ASSERT_TRUE(host::receive_report(app, "wallpaper-1", good_report(1)).ok());
  EXPECT_TRUE(window->visible());

  // Pausing closes the wallpaper instead of hiding it: the shell no longer knows the label after
  // the pass.
  state.inner.lock()->paused = true;
  ASSERT_TRUE(host::sync_windows(app).ok());
  EXPECT_FALSE(fake.shell().window("wallpaper-1"));
  EXPECT_FALSE(layer.off_ui_thread);
  EXPECT_FALSE(window->touched_off_ui_thread());
  EXPECT_EQ(fake.stop(), 0);
}

TEST(HostWallpaperWindows, AWallpaperWhosePageEndedIsReplacedByTheNextPassWhichSaysWhy) {
  fake::FakeShell fake(shell::testing::config_named("test"));
  fake.start();
  korvane::testing::FakeClock clock;
  host::HostState state(std::filesystem::temp_directory_path(), clock);
  HostUiThread ui(fake.shell().ui());
  FakeLayer layer(fake.shell().ui());
  model::DisplayInfo display;
  display.id = "A";
  display.width = 1280;
  display.height = 720;
  display.primary = true;
  layer.list = {display};
  HostWallpaperWindows windows(fake.shell(), layer);
  host::Wallpapers app{state, ui, windows};

  ASSERT_TRUE(host::sync_windows(app).ok());
  ASSERT_TRUE(host::receive_report(app, "wallpaper-1", good_report(1)).ok());
  fake.window("wallpaper-1")->end_page();
  // Its report is fresh: only the ended page makes the pass replace it.
  ASSERT_TRUE(host::sync_windows(app).ok());
  EXPECT_FALSE(fake.shell().window("wallpaper-1"));
  // The replacement takes the next number; the label of the ended window is not used again.
  ASSERT_TRUE(fake.shell().window("wallpaper-2"));
  // The reason is kept on the display's entry, not on the window, so it outlives the window it
  // describes.
  EXPECT_EQ(state.inner.lock()->entries.at("A").native_error, host::kPageEnded);
  ASSERT_TRUE(host::receive_report(app, "wallpaper-2", good_report(1)).ok());
  // A good report from the replacement clears the reason, so an old failure is not shown beside a
  // working wallpaper.
  EXPECT_FALSE(state.inner.lock()->entries.at("A").native_error);
  EXPECT_TRUE(fake.window("wallpaper-2")->visible());
  EXPECT_EQ(fake.stop(), 0);
}

TEST(Win32DesktopLayerOnShell, ProbesTheTreeWithTheShellsWindows) {
  fake::FakeShell fake(shell::testing::config_named("test"));
  fake.start();
  korvane::testing::FakeDesktop desktop;
  Win32DesktopLayer layer(fake.shell(), desktop, "control");
  // Asking too early gives an error that says the control window is not ready yet.
  EXPECT_EQ(layer.wallpaper_class().error(), "控制窗口尚未就绪。");

  // A window the tree does not hold is never healthy.
  auto window = fake.shell().create_window(shell::testing::window_spec("wallpaper-1", "wallpaper.html"));
  ASSERT_TRUE(window.ok()) << window.error();
  EXPECT_FALSE(layer.healthy(window.value()));
  // A window outside the tree must also yield a reason, not just count as unhealthy.
  EXPECT_TRUE(layer.presentation_error(window.value()));
  EXPECT_EQ(fake.stop(), 0);
}

}  // namespace

// The Linux desktop layer and its status source over the real GTK shell, on an X
// server of the test's own, bare or with openbox managing it
// (KORVANE_WINDOW_MANAGER=openbox): a wallpaper window made as the
// synchronisation makes it runs its page unseen, then shows once revealed.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "shell/gtk/gtk_support.h"
#include "shell/fake_support.h"
#include "shell/host/ui_thread.h"
#include "shell/host/x11_desktop_layer.h"
#include "shell/host/x11_status_source.h"
#include "status.h"
#include "support/scratch_folder.h"
#include "support/x_session.h"
#include "window_sync.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::testing;
using json::Json;

// The text that the windows and the status source both give for a wallpaper that is attached but
// not yet revealed. The first test compares both answers with it word for word.
constexpr const char* kNotShown = "桌面海报尚未显示。";
// The colour these tests take as proof that the page is on the screen, packed as 0xRRGGBB like the
// result of screen_pixel.
constexpr guint32 kPageColour = 0xb0306a;

// Written once in OwnServer::SetUp, before the first test runs. It decides which windowManager
// value the first test expects.
bool managed = false;

// A gtest environment is set up before the first test and torn down after the last, so the tests
// of this binary share one X server and its single screen.
class OwnServer : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<korvane::testing::XSession>();
    // start() answers an error text, and an empty one means success. The screen size matters
    // further down: the probe at (640, 400) is its centre, and the expected frame is 1280 by 800.
    ASSERT_EQ(server_->start({{"1280x800x24"}, korvane::testing::wanted_window_manager()}), "");
    managed = server_->managed();
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<korvane::testing::XSession> server_;
};

// UI thread: the colour of one pixel of the screen.
guint32 screen_pixel(int x, int y) {
  // Reading from the root window gives what the screen really shows there, whichever window
  // painted it, and not what the wallpaper window believes it drew. The pixbuf belongs to the
  // caller, hence the unref below.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  // A failed read answers a value with its top byte set. A packed 24-bit colour leaves that byte
  // zero, so this can never be mistaken for kPageColour.
  if (shot == nullptr) return 0xffffffffu;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  // The bytes come as red, green, blue: 0xb0, 0x30, 0x6a gives 0xb0306a.
  guint32 rgb = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

// Asks the UI thread until the screen shows `colour` there; bounded.
bool screen_shows(Shell& app, int x, int y, guint32 colour) {
  // 300 attempts with 20 ms between them sleep for about 6 s in all before the answer is false.
  // Only the pixel read is a UI job; the sleep stays outside it, so the UI thread can paint
  // between two attempts.
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (app.ui().call([&] { return screen_pixel(x, y); }).value() == colour) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs the checks on the UI thread, where every GTK call belongs.
void on_ui(Shell& app, const std::function<void()>& checks) { ASSERT_TRUE(app.ui().call(checks).ok()); }

TEST(X11Host, AWallpaperWindowRunsUnseenUntilRevealedAndTheStatusSourceSaysSo) {
  GtkRun run;
  run.config.control_window = window_spec("control", "paint.html");
  // Lives outside the run so that it can be compared once the shell has ended.
  std::vector<bool> control_visible;
  EXPECT_EQ(run.run([&](Shell& app) {
              // The layer is declared before the windows that refer to it and so is destroyed
              // after them. The status source gets the app but not the layer, so its answers about
              // the window are a second view beside that of `windows`.
              X11DesktopLayer layer(app, "control");
              HostWallpaperWindows windows(app, layer);
              // The callback notes each visibility it is handed and echoes it in its answer, so
              // the test sees both what the source passed in and that it returns the callback's
              // result unchanged.
              X11StatusSource status(
                  app,
                  [&](bool visible) {
                    control_visible.push_back(visible);
                    return Json{{"controlVisible", visible}};
                  },
                  "control");

              auto displays = app.ui().call([&] { return windows.displays(); });
              ASSERT_TRUE(displays.ok()) << displays.error();
              // The server was started with one screen, so exactly one display is expected; its
              // size is used for the window and for the corner probe.
              ASSERT_EQ(displays.value().size(), 1u);
              const model::DisplayInfo display = displays.value()[0];
              EXPECT_EQ(app.ui().call([&] { return windows.wallpaper_class(); }).value(), "VantrelWallpaperLayer");

              host::WallpaperWindowSpec spec{"wallpaper-1", "VantrelWallpaperLayer", display.width, display.height, ""};
              // The order is create, attach, reveal. After the first two the window has its place
              // on the display but must still be unseen, which the next checks establish.
              ASSERT_TRUE(windows.create(spec).ok());
              auto attached = app.ui().call([&] { return windows.attach("wallpaper-1", display); });
              ASSERT_TRUE(attached.ok()) << attached.error();

              // The page runs its frames and its 2 s ticks while nothing shows.
              run.reports.wait("two-frames");
              // The number that comes with the second tick has to reach 60, so a page that merely
              // loaded and then stood still while unseen does not pass.
              EXPECT_GE(run.reports.wait("tick-2").get<int>(), 60);
              on_ui(app, [&] {
                // An unseen window still counts as healthy: having nothing on the screen is a
                // presentation error, not a broken window.
                EXPECT_TRUE(windows.healthy("wallpaper-1"));
                EXPECT_EQ(windows.is_visible("wallpaper-1").value(), false);
                EXPECT_EQ(windows.presentation_error("wallpaper-1"), kNotShown);
                EXPECT_NE(screen_pixel(640, 400), kPageColour);
                EXPECT_TRUE(status.window_exists("wallpaper-1"));
                EXPECT_EQ(status.presentation_error("wallpaper-1"), kNotShown);
                Json native = status.window_diagnostic("wallpaper-1");
                // Mapped but not revealed: the window is not kept unseen by leaving it unmapped.
                // Code that takes "mapped" for "visible" would get this state wrong, so
                // "presented" is the field that tells whether the wallpaper shows.
                EXPECT_EQ(native["mapped"], true);
                EXPECT_EQ(native["revealed"], false);
                EXPECT_EQ(native["presented"], false);
                EXPECT_EQ(native["attached"], true);
                EXPECT_EQ(native["typeHint"], "desktop");
              });

              auto revealed = app.ui().call([&] { return windows.reveal("wallpaper-1"); });
              ASSERT_TRUE(revealed.ok()) << revealed.error();
              // Painting follows the reveal at some later moment, so the screen is polled and not
              // read once.
              EXPECT_TRUE(screen_shows(app, 640, 400, kPageColour));
              // Three pixels in from the far corner, (1277, 797) on this screen: the page has to
              // cover the whole display, not only its middle.
              EXPECT_TRUE(screen_shows(app, int(display.width) - 3, int(display.height) - 3, kPageColour));
              on_ui(app, [&] {
                EXPECT_EQ(windows.is_visible("wallpaper-1").value(), true);
                EXPECT_EQ(windows.presentation_error("wallpaper-1"), std::nullopt);
                Json native = status.window_diagnostic("wallpaper-1");
                EXPECT_EQ(native["presented"], true);
                EXPECT_EQ(native["revealed"], true);
                // The frame starts at the origin and fills the screen exactly, so no border or
                // title bar may be added, with or without a window manager.
                EXPECT_EQ(native["framePixels"], (Json{{"height", 800}, {"width", 1280}, {"x", 0}, {"y", 0}}));
                // On a bare server the name is JSON null, not an empty text.
                EXPECT_EQ(status.desktop_diagnostic()["windowManager"], managed ? Json("Openbox") : Json(nullptr));
              });
              run.reports.wait("tick-3");  // still running once shown

              // Launch at login gets the control window's visibility.
              on_ui(app, [&] { (void)status.startup_status(); });
              // The control window is hidden until here, so the startup_status() call above passed
              // false to the callback and the next one passes true.
              ASSERT_TRUE(app.window("control")->show().ok());
              EXPECT_EQ(app.ui().call([&] { return status.startup_status(); }).value(), (Json{{"controlVisible", true}}));
              EXPECT_EQ(status.platform_name(), "linux");
              EXPECT_EQ(status.process_id(), static_cast<std::uint32_t>(getpid()));

              // Gone windows.
              ASSERT_TRUE(windows.destroy("wallpaper-1").ok());
              // After destroy() each question keeps its own form of "gone": false, a null
              // diagnostic, or an error text. None of them may fail because the label is unknown.
              on_ui(app, [&] {
                EXPECT_FALSE(status.window_exists("wallpaper-1"));
                EXPECT_TRUE(status.window_diagnostic("wallpaper-1").is_null());
                EXPECT_EQ(windows.presentation_error("wallpaper-1"), "Window disappeared");
              });
              ASSERT_TRUE(app.window("control")->destroy().ok());
              // The class can be asked for only while the control window exists, which is why that
              // window is destroyed last.
              EXPECT_EQ(app.ui().call([&] { return windows.wallpaper_class(); }).error(), "控制窗口尚未就绪。");
            }),
            0);
  // Exactly two entries: the existence, diagnostic and presentation questions above must not have
  // asked for the control window's visibility.
  EXPECT_EQ(control_visible, (std::vector<bool>{false, true}));
}

// Only phase and size vary; the rest is fixed so that two reports differ in nothing but what the
// test changes. The test below sends the same size twice, so the phase alone decides whether the
// window shows.
model::SceneReport report_of(std::string phase, double width, double height) {
  model::SceneReport report;
  report.generation = 1;
  report.width = width;
  report.height = height;
  report.dpr = 1;
  report.phase = std::move(phase);
  report.clock_text = "09:00";
  report.rendered_at = "2026-12-19T09:00:00.000Z";
  return report;
}

// The synchronisation as the program runs it on Linux: the window it makes
// shows nothing until its page's good report, and the status record says so.
TEST(X11Host, TheSynchronisationShowsAWindowOnlyOnceItsPageReportedWell) {
  GtkRun run;
  run.config.control_window = window_spec("control", "paint.html");
  // Declared before the state that is given its path, so the folder is removed only after the
  // state is gone.
  korvane::testing::ScratchFolder evidence;
  host::HostState state(evidence.path());
  EXPECT_EQ(run.run([&](Shell& app) {
              X11DesktopLayer layer(app, "control");
              HostWallpaperWindows windows(app, layer);
              HostUiThread ui(app.ui());
              host::Wallpapers wallpapers{state, ui, windows};
              // Launch at login plays no part in this test, so the callback ignores the visibility
              // and answers an empty object.
              X11StatusSource source(app, [](bool) { return Json::object(); }, "control");
              // Builds the whole status anew on each call and takes the first display's entry, so
              // every use below sees the state of that moment. A failed build is recorded as a
              // test failure and gives a null record.
              auto record = [&] {
                auto built = host::status(state, ui, source);
                EXPECT_TRUE(built.ok()) << built.error();
                return built.ok() ? built.value()["displays"][0] : Json();
              };

              // Unlike the first test, nothing here creates, attaches or reveals a window by hand;
              // the synchronisation and the page reports have to do it.
              auto pass = host::sync_windows(wallpapers);
              ASSERT_TRUE(pass.ok()) << pass.error();
              // The lock lasts for this one expression. Held in a variable, it could block the
              // host calls below that work on the same state.
              EXPECT_EQ(state.inner.lock()->errors, std::vector<std::string>{});
              ASSERT_TRUE(app.window("wallpaper-1"));
              run.reports.wait("tick-2");  // the page runs

              Json shown = record();
              EXPECT_EQ(shown["label"], "wallpaper-1");
              // Running and attached is not enough to be ready: no report has been received yet.
              EXPECT_EQ(shown["ready"], false);
              EXPECT_EQ(shown["native"]["presented"], false);
              EXPECT_EQ(shown["native"]["attached"], true);
              on_ui(app, [&] { EXPECT_NE(screen_pixel(640, 400), kPageColour); });

              // Still loading: nothing shows.
              ASSERT_TRUE(host::receive_report(wallpapers, "wallpaper-1", report_of("loading", 1280, 800)).ok());
              // The loading report is accepted without an error, yet it must not reveal the
              // window.
              on_ui(app, [&] { EXPECT_EQ(windows.is_visible("wallpaper-1").value(), false); });
              EXPECT_EQ(record()["native"]["presented"], false);

              // Same window, generation and size as before; only the phase has changed to
              // "active", and that is what reveals the window.
              ASSERT_TRUE(host::receive_report(wallpapers, "wallpaper-1", report_of("active", 1280, 800)).ok());
              EXPECT_TRUE(screen_shows(app, 640, 400, kPageColour));
              shown = record();
              EXPECT_EQ(shown["ready"], true);
              EXPECT_EQ(shown["error"], nullptr);
              EXPECT_EQ(shown["native"]["presented"], true);
              // Entries are keyed by the display's id, not by the window's label. The stored error
              // has to be cleared as well as the one in the record.
              EXPECT_EQ(state.inner.lock()->entries.at(shown["id"].get<std::string>()).native_error, std::nullopt);

              // The next pass keeps the shown window.
              ASSERT_TRUE(host::sync_windows(wallpapers).ok());
              // The window was neither replaced nor doubled: its label is still there, no
              // wallpaper-2 stands beside it, and it stays ready without a new report.
              EXPECT_TRUE(app.window("wallpaper-1"));
              EXPECT_FALSE(app.window("wallpaper-2"));
              EXPECT_EQ(record()["ready"], true);
            }),
            0);
}

}  // namespace

// A main of its own, because the environment has to be registered before RUN_ALL_TESTS. gtest
// takes ownership of it, so it is not deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OwnServer);
  return RUN_ALL_TESTS();
}

// The real backend under Xvfb: pages on the app's origin, the bridge, the
// access rule, scripts, windows, tray and a screenshot.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "assets.h"
#include "shell/gtk/gtk_support.h"
#include "shell/fake_support.h"
#include "shell/gtk/rasteriser.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::testing;
using json::Json;

// Only label, page and size are set here; a test changes further fields on the returned spec
// before the window is created from it.
WindowSpec page_window(std::string label, std::string page) {
  WindowSpec spec = window_spec(std::move(label), std::move(page));
  spec.size = {640, 480};
  return spec;
}

TEST(PageBridge, PageCallsACommandAndGetsItsAnswerOrItsErrorText) {
  GtkRun run;
  run.commands.add("echo", [](const CommandCall& call) -> CommandOutcome { return call.args; });
  run.commands.add("boom", [](const CommandCall&) -> CommandOutcome { return fail("保存失败：it broke"); });
  // The deferred handler returns before there is an answer. The detached thread holds its own
  // copies of reply and n, so it does not depend on the call object, and it resolves from outside
  // the GTK loop.
  run.commands.add_deferred("later", [](const CommandCall& call, Reply reply) {
    std::thread([reply, n = call.args.value("n", 0)] { reply.resolve(n * 2); }).detach();
  });
  run.config.control_window = page_window("control", "bridge.html");
  Json results;
  // The scenario thread writes results and run joins that thread before it returns, so the checks
  // below can read it without a lock.
  EXPECT_EQ(run.run([&](Shell&) { results = run.reports.wait("bridge"); }), 0);

  EXPECT_EQ(results["echo"], (Json{{"ok", true},
                                   {"value", {{"text", "héllo 你好"}, {"n", 5}, {"nested", {{"list", {1, nullptr, true}}}}}}}));
  // The handler doubles n, so 42 means the page's 21 arrived as a number and the late answer found
  // its own call.
  EXPECT_EQ(results["later"], (Json{{"ok", true}, {"value", 42}}));
  // A call made without arguments reaches the handler as an empty object, not as null.
  EXPECT_EQ(results["noArgs"], (Json{{"ok", true}, {"value", Json::object()}}));
  // A refusal is the error text itself, not an Error wrapping it.
  EXPECT_EQ(results["failing"], (Json{{"ok", false}, {"type", "string"}, {"error", "保存失败：it broke"}}));
  // No handler produces this text or the next one: an unknown command and a bad argument shape are
  // refused before any handler runs.
  EXPECT_EQ(results["missing"]["error"], "Command missing not found");
  EXPECT_EQ(results["notObject"]["error"], "Command echo takes one object of named arguments");
  EXPECT_EQ(results["frozen"], true);
}

TEST(PageBridge, RefusesACallTheAccessListDoesNotGrant) {
  GtkRun run;
  run.commands.add("whoami", [](const CommandCall& call) -> CommandOutcome {
    return Json{{"window", call.window}, {"origin", call.origin}};
  });
  run.commands.add("secret", [](const CommandCall&) -> CommandOutcome { return Json("granted"); });
  // Only secret is restricted. The report command must stay allowed in both windows, or the waits
  // below would run into their time limit.
  run.config.allows = [](std::string_view label, std::string_view, std::string_view command) {
    return command != "secret" || label == "control";
  };
  run.config.control_window = page_window("control", "caller.html");
  Json control, wallpaper;
  EXPECT_EQ(run.run([&](Shell& app) {
              // Both windows load the same page, so the label is the only thing that can make
              // their answers differ.
              ASSERT_TRUE(app.create_window(page_window("wallpaper-1", "caller.html")).ok());
              // The order of these two waits does not matter, because reports are kept by key
              // until they are read.
              control = run.reports.wait("control");
              wallpaper = run.reports.wait("wallpaper-1");
            }),
            0);
  EXPECT_EQ(control, (Json{{"origin", "korvane://localhost"}, {"secret", {{"ok", true}, {"value", "granted"}}}}));
  EXPECT_EQ(wallpaper["origin"], "korvane://localhost");
  EXPECT_EQ(wallpaper["secret"], (Json{{"ok", false},
                                       {"error", "Command secret is not allowed in window wallpaper-1 (origin "
                                                 "korvane://localhost)"}}));
}

TEST(PageBridge, CarriesMessagesOfTensOfMebibytes) {
  GtkRun run;
  run.commands.add("big", [](const CommandCall& call) -> CommandOutcome {
    // This counts bytes as the handler received them, so a request cut short on the way would show
    // in the number sent back.
    auto size = call.args["snapshot"].get<std::string>().size();
    return Json(std::string(24 << 20, 'a') + std::to_string(size));
  });
  run.config.control_window = page_window("control", "big.html");
  Json big;
  EXPECT_EQ(run.run([&](Shell&) { big = run.reports.wait("big"); }), 0);
  // 15 << 20 is 15728640, which has 8 digits, hence the extra 8 in the length. The tail holds
  // those digits, so it checks the end of the reply and the size of the request at once.
  EXPECT_EQ(big, (Json{{"length", (24 << 20) + 8}, {"tail", std::to_string(15 << 20)}}));
}

TEST(AppOrigin, GivesTheWebPlatformThePagesNeedAndEnforcesThePolicy) {
  GtkRun run;
  run.config.control_window = page_window("control", "platform.html");
  Json p;
  EXPECT_EQ(run.run([&](Shell&) { p = run.reports.wait("platform"); }), 0);
  EXPECT_EQ(p["origin"], "korvane://localhost");
  EXPECT_EQ(p["secureContext"], true);
  // The policy's script-src has 'self' but no 'unsafe-inline', so a script written into the HTML
  // itself must not run.
  EXPECT_EQ(p["inlineScriptRan"], false);
  EXPECT_EQ(p["rsa"], (Json{{"ok", true}, {"value", "k"}}));
  EXPECT_EQ(p["ecdsa"], (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(p["aesGcm"], (Json{{"ok", true}, {"value", "snapshot"}}));
  EXPECT_EQ(p["sha256"], (Json{{"ok", true}, {"value", "ba7816bf"}}));
  EXPECT_EQ(p["localStorage"], (Json{{"ok", true}, {"value", "kept"}}));
  EXPECT_EQ(p["locks"], (Json{{"ok", true}, {"value", "korvane-test"}}));
  // connect-src 'self' confines fetches to the app's own origin.
  EXPECT_EQ(p["networkFetch"]["ok"], false);
  EXPECT_EQ(p["newWindow"], true);
}

// The program's own pages, served from the embedded asset table with the
// policy and bootstrap hashes the build computed: the page script must run.
TEST(EmbeddedPages, TheControlPageLoadsFromTheAssetTable) {
  GtkRun run;
  // This replaces the file server that GtkRun installs. The table and the policy are captured once
  // by value, so each request is answered from the same pair.
  run.config.serve = [table = assets::PageAssetTable::embedded(),
                      csp = config::build_static_config().security.csp](std::string_view path) {
    assets::Response page = assets::serve(table, csp, path);
    return PageResponse{page.status, page.content_type, page.body, page.headers};
  };
  run.config.control_window = page_window("control", "index.html");
  Json seen;
  EXPECT_EQ(run.run([&](Shell& app) {
              // The program's page knows nothing of the test's report command, so the script makes
              // the call for it. rendered is true only if #root has a child element by the time
              // the script runs.
              ASSERT_TRUE(app.window("control")
                              ->run_script("__KORVANE_IPC__.invoke('report', {key: 'page', value: {"
                                           "origin: location.origin,"
                                           "rendered: document.querySelector('#root > *') !== null}})")
                              .ok());
              seen = run.reports.wait("page");
            }),
            0);
  EXPECT_EQ(seen, (Json{{"origin", "korvane://localhost"}, {"rendered", true}}));
}

TEST(PageBridge, ExistsOnlyInTheMainFrame) {
  GtkRun run;
  // The .open.html ending makes the test server send frame-src 'self'. Under the usual 'none' the
  // child frame would be blocked and there would be nothing to compare.
  run.config.control_window = page_window("control", "frames.open.html");
  Json frames;
  EXPECT_EQ(run.run([&](Shell&) { frames = run.reports.wait("frames"); }), 0);
  EXPECT_EQ(frames, (Json{{"child", {{"bridge", "undefined"}, {"rawChannel", false}}}, {"mainHasRawChannel", false}}));
}

TEST(Windows, RunCreationScriptsFirstQueueLaterScriptsAndStayOnTheAppOrigin) {
  GtkRun run;
  Json early, queued, stayed;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto spec = page_window("wallpaper-1", "stay.html");
              // The page sends this value back in its early report, which shows that the creation
              // script ran before the page's own script looked for it.
              spec.init_script = "window.__TEST_INIT__={generation:7};";
              auto window = app.create_window(spec);
              ASSERT_TRUE(window.ok()) << window.error();
              // Given before the page exists; it must wait for the page, not be lost.
              ASSERT_TRUE(window.value()
                              .run_script("window.__KORVANE_IPC__.invoke('report',{key:'queued',value:location.pathname})")
                              .ok());
              early = run.reports.wait("early");
              queued = run.reports.wait("queued");
              stayed = run.reports.wait("stayed");
            }),
            0);
  EXPECT_EQ(early, (Json{{"initScript", {{"generation", 7}}}}));
  EXPECT_EQ(queued, "/stay.html");
  EXPECT_EQ(stayed, "korvane://localhost/stay.html");
}

// Call this on the GTK thread only. It answers null when no title matches, and the last match in
// the list when several do, because the loop does not stop early. g_strcmp0 accepts the null title
// of an untitled window.
GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title.c_str()) == 0) found = GTK_WINDOW(item->data);
  // Only the list belongs to the caller. The windows in it carry no extra reference, so the
  // returned pointer is valid only while the window lives.
  g_list_free(all);
  return found;
}

TEST(Windows, ClosingTheControlWindowOnlyHidesIt) {
  GtkRun run;
  run.config.control_window = page_window("control", "paint.html");
  run.config.control_window->title = "Korvane Desktop";
  run.config.control_window->close_hides = true;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto control = app.window("control");
              ASSERT_TRUE(control);
              ASSERT_TRUE(control->show().ok());
              (void)app.ui().call([] { gtk_window_close(toplevel_titled("Korvane Desktop")); });
              // The close request is delivered as a window-manager event would be.
              (void)app.ui().call([] {});
              EXPECT_EQ(control->is_visible().value(), false);
              // Hidden must not mean destroyed: the shell still finds the window by its label, and
              // the same handle can show it again.
              EXPECT_TRUE(app.window("control"));
              ASSERT_TRUE(control->show().ok());
              EXPECT_EQ(control->is_visible().value(), true);
            }),
            0);
}

TEST(Windows, GiveTheDesktopCodeANativeWindowEvenWhileHidden) {
  GtkRun run;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto spec = page_window("wallpaper-1", "paint.html");
              spec.decorations = false;
              spec.focusable = false;
              spec.skip_taskbar = true;
              auto window = app.create_window(spec);
              ASSERT_TRUE(window.ok()) << window.error();
              // The window has not been shown, so a nonzero handle means its native window is made
              // without waiting for the first show.
              EXPECT_NE(window.value().native_handle().value(), 0u);
              EXPECT_EQ(window.value().is_visible().value(), false);
              EXPECT_TRUE(window.value().set_ignore_cursor_events(true).ok());
              // One zero side is enough for a refusal; here the other is 10.
              EXPECT_EQ(window.value().set_geometry({0, 0, 0, 10}).error(),
                        "Window wallpaper-1 cannot take an empty size");
              ASSERT_TRUE(window.value().destroy().ok());
              // The handle in window outlives the window itself. After destroy the label is free
              // of it, and calls through the handle answer an error that names the lost window.
              EXPECT_FALSE(app.window("wallpaper-1"));
              EXPECT_EQ(window.value().native_handle().error(), "Window wallpaper-1 no longer exists");
            }),
            0);
}

// The web processes this test's shell started: WebKit gives each window's
// page one of its own.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  // Linux lists a child under the thread that started it, so the children file of every thread has
  // to be read, not just the main one's.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      // The kernel keeps 15 characters of a process name, so WebKitWebProcess appears without its
      // last letter. rfind with position 0 tests for a prefix. A process that has gone in the
      // meantime gives an empty name and is skipped.
      if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(child);
    }
  }
  return found;
}

// Needs exactly one window with a live page, as it could not tell which process belongs to which
// window. SIGKILL cannot be caught, so the page gets no chance to finish in order. A failed ASSERT
// leaves only this helper; the calling scenario goes on.
void end_the_page() {
  auto pages = web_processes();
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(kill(pages[0], SIGKILL), 0);
}

TEST(PageEnd, AWindowLoadsItsPageAgainByItselfWhenItsWebProcessEnds) {
  GtkRun run;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto window = app.create_window(page_window("control", "loads.html"));
              ASSERT_TRUE(window.ok()) << window.error();
              Json first = run.reports.wait("load");
              end_the_page();
              // The first report is still stored under load, so a plain wait would return it at
              // once. The condition holds out for a different value, which takes a second load of
              // the page.
              Json second = run.reports.wait_for("load", [&](const Json& load) { return load != first; });
              EXPECT_NE(second, first);
              EXPECT_EQ(window.value().page_ended().value(), false);
              // Scripts reach the new page.
              ASSERT_TRUE(window.value()
                              .run_script("window.__KORVANE_IPC__.invoke('report',{key:'after',value:location.pathname})")
                              .ok());
              EXPECT_EQ(run.reports.wait("after"), "/loads.html");
            }),
            0);
}

TEST(PageEnd, AWindowLeftToItsOwnerSaysItsPageEndedAndStaysSo) {
  GtkRun run;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto spec = page_window("wallpaper-1", "loads.html");
              // With this off, the window must report the loss and leave the next step to its
              // owner instead of loading the page again.
              spec.reload_when_page_ends = false;
              auto window = app.create_window(spec);
              ASSERT_TRUE(window.ok()) << window.error();
              Json first = run.reports.wait("load");
              EXPECT_EQ(window.value().page_ended().value(), false);
              end_the_page();
              bool ended = false;
              // The shell learns of the killed process some time later, so the flag is polled: at
              // most 200 tries 50 ms apart, about ten seconds.
              for (int attempt = 0; attempt < 200 && !ended; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ended = window.value().page_ended().value();
              }
              EXPECT_TRUE(ended);
              // It is still a window, with nothing in it, until its owner replaces it.
              EXPECT_TRUE(app.window("wallpaper-1"));
              // No web process left means that no reload was started behind the flag.
              EXPECT_TRUE(web_processes().empty());
              ASSERT_TRUE(window.value().destroy().ok());
            }),
            0);
}

// The facts are, in order, the drivers of the render nodes and two optional Mesa settings.
// Software is expected when a setting asks for it or when no node has a real GPU's driver. A
// driver that cannot be read counts as a GPU, and one real GPU outweighs a virtual node beside it.
TEST(Rasteriser, SoftwareWhereNoRenderNodeHasAGpuOrMesaIsToldSo) {
  struct Case {
    const char* name;
    gtk::RasteriserFacts facts;
    bool software;
  };
  const Case cases[] = {
      {"no render node", {}, true},
      {"a GPU", {{"i915"}, {}, {}}, false},
      {"a GPU beside a virtual node", {{"amdgpu", "vgem"}, {}, {}}, false},
      {"only virtual nodes", {{"vgem", "vkms"}, {}, {}}, true},
      {"a node whose driver cannot be read", {{""}, {}, {}}, false},
      {"Mesa told to rasterise in software", {{"i915"}, "1", {}}, true},
      {"the switch set to 0", {{"i915"}, "0", {}}, false},
      {"llvmpipe chosen", {{"i915"}, {}, "llvmpipe"}, true},
      {"a hardware gallium driver chosen", {{"amdgpu"}, {}, "radeonsi"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gtk::composites_in_software(c.facts), c.software);
  }
}

TEST(Rasteriser, ReadsTheDriverOfEachRenderNode) {
  // The process id keeps test processes that run at the same time out of each other's tree; the
  // removal below clears what an earlier process with the same id may have left.
  auto root = std::filesystem::temp_directory_path() / ("korvane-drm-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  for (const auto& [node, driver] : {std::pair{"renderD128", "i915"}, std::pair{"renderD129", "vgem"}}) {
    std::filesystem::create_directories(root / "drivers" / driver);
    std::filesystem::create_directories(root / node / "device");
    // As in sysfs, driver is a symbolic link, and the driver's name is the last part of its
    // target.
    std::filesystem::create_directory_symlink(root / "drivers" / driver, root / node / "device" / "driver");
  }
  std::filesystem::create_directories(root / "card0" / "device");  // not a render node
  // The comparison is ordered: the driver of renderD128 comes before that of renderD129, and card0
  // adds nothing.
  EXPECT_EQ(gtk::read_rasteriser_facts(root).render_node_drivers, (std::vector<std::string>{"i915", "vgem"}));
  // A missing folder gives an empty list, not an exception.
  EXPECT_TRUE(gtk::read_rasteriser_facts(root / "missing").render_node_drivers.empty());
  std::filesystem::remove_all(root);
}

// Relies on the web view being the direct child of the titled window, and on that window existing.
// It touches GTK objects, so it has to run on the GTK thread.
WebKitHardwareAccelerationPolicy acceleration_of(const std::string& title) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel_titled(title)));
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
}

TEST(Rasteriser, WindowsCompositeOnTheGpuOnlyWhereTheyMayAndOneIsThere) {
  GtkRun run;
  EXPECT_EQ(run.run([&](Shell& app) {
              auto may = page_window("control", "paint.html");
              may.title = "May";
              auto never = page_window("wallpaper-1", "paint.html");
              never.title = "Never";
              never.compositing = WindowSpec::Compositing::never;
              ASSERT_TRUE(app.create_window(may).ok());
              ASSERT_TRUE(app.create_window(never).ok());
              // Both policies are read in one call on the GTK thread and carried back to the
              // scenario as plain integers.
              auto policies = app.ui().call([]() -> Result<std::pair<int, int>> {
                return std::pair<int, int>{acceleration_of("May"), acceleration_of("Never")};
              });
              ASSERT_TRUE(policies.ok()) << policies.error();
              // Under Xvfb there is no GPU: both paint without compositing.
              EXPECT_EQ(policies.value().first, gtk::composites_in_software() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                              : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
              // A window that asks for never gets it on a machine with a GPU too, so this check
              // does not depend on the rasteriser.
              EXPECT_EQ(policies.value().second, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            }),
            0);
}

// The shell answers the set-up's folder, never one of its own.
TEST(AppData, TheShellAnswersTheFolderItWasGivenAndRefusesARelativeOne) {
  // An empty answer means the shell must refuse the folder.
  struct Case {
    std::filesystem::path given;
    std::optional<std::filesystem::path> answer;
  } cases[] = {{"/tmp/korvane-app-data-test", std::filesystem::path("/tmp/korvane-app-data-test")},
               {"relative/folder", std::nullopt},
               {{}, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    // Each case needs a fresh GtkRun, since run moves the command table out and the configuration
    // has to be set before the shell is built.
    GtkRun run;
    run.config.app_data_dir = c.given;
    // A relative or empty folder does not stop the shell from starting: run still answers 0, and
    // the error comes only when the folder is asked for.
    EXPECT_EQ(run.run([&](Shell& app) {
                auto folder = app.app_data_dir();
                if (c.answer) {
                  EXPECT_EQ(folder.value(), *c.answer);
                } else {
                  EXPECT_EQ(folder.error(), "The shell was given no absolute application data folder");
                }
              }),
              0);
  }
}

TEST(Screenshot, TheControlWindowShowsItsPage) {
  GtkRun run;
  run.config.control_window = page_window("control", "paint.html");
  run.config.control_window->size = {760, 750};
  run.config.control_window->min_size = Size{620, 580};
  run.config.control_window->title = "Korvane Desktop";
  // A window must be on screen to be captured. The hook can look up control because that window
  // already exists when setup runs.
  run.hooks.setup = [](Shell& app) -> Result<void> { return app.window("control")->show(); };
  guint32 centre = 0;
  int width = 0, height = 0;
  EXPECT_EQ(run.run([&](Shell& app) {
              run.reports.wait("painted");
              // Runs on the GTK thread and leaves its findings in the captured variables, which
              // the scenario reads once the call has returned.
              auto grab = [&]() -> Result<void> {
                GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(toplevel_titled("Korvane Desktop")));
                width = gdk_window_get_width(native);
                height = gdk_window_get_height(native);
                GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, 0, 0, width, height);
                if (!shot) return fail("no screenshot");
                auto path = std::filesystem::path(KORVANE_BINARY_DIR) / "control-window.png";
                // Each attempt overwrites the image, so the file left behind shows the last frame
                // examined, which helps when the colour check fails.
                gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
                const guchar* pixels = gdk_pixbuf_get_pixels(shot);
                int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
                // Samples the middle column three quarters of the way down: for 760 by 750 that is
                // x 380, y 562. Rows are stride bytes apart, which may be more than width times
                // channels because of padding.
                const guchar* p = pixels + (height * 3 / 4) * stride + (width / 2) * channels;
                // Packs red, green and blue into one number: bytes 2a, 6f and 97 give 0x2a6f97,
                // the colour awaited below.
                centre = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
                g_object_unref(shot);
                return success();
              };
              // The web process paints on its own schedule; the frame reaches
              // the screen some time after the page has drawn it.
              for (int attempt = 0; attempt < 200 && centre != 0x2a6f97u; ++attempt) {
                if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                auto grabbed = app.ui().call(grab);
                ASSERT_TRUE(grabbed.ok()) << grabbed.error();
              }
            }),
            0);
  EXPECT_EQ(width, 760);
  EXPECT_EQ(height, 750);
  EXPECT_EQ(centre, 0x2a6f97u) << std::hex << centre;
}

TEST(Tray, RelabelsItsItemsFromAnyThread) {
  GtkRun run;
  EXPECT_EQ(run.run([&](Shell& app) {
              TraySpec spec;
              spec.tooltip = "Korvane Test";
              // Four bytes for each pixel: 32 * 32 * 4 is 4096, all zero and so fully transparent.
              spec.icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
              spec.items = {{"control", "显示控制窗口"}, {"quit", "退出 Korvane"}};
              auto tray = app.create_tray(spec);
              ASSERT_TRUE(tray.ok()) << tray.error();
              // The scenario runs outside the GTK thread, so this call and the reads after it
              // cross threads as the test's name promises.
              ASSERT_TRUE(tray.value().set_label("control", "Show controls").ok());
              EXPECT_EQ(tray.value().label("control").value(), "Show controls");
              EXPECT_EQ(tray.value().label("quit").value(), "退出 Korvane");
              EXPECT_EQ(tray.value().set_label("edit", "x").error(), "The tray menu has no item edit");
              // One byte fewer leaves 4095, which no longer fits a 32 by 32 image, so the second
              // tray must be refused.
              spec.icon.rgba.pop_back();
              EXPECT_EQ(app.create_tray(spec).error(), "The tray icon image does not match its size");
            }),
            0);
}

}  // namespace

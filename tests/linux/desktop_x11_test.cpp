// The Linux desktop layer on a real X server of its own: Xvfb with two
// screens of different sizes, bare or with a real reparenting window manager
// on each (KORVANE_WINDOW_MANAGER=openbox), plain GTK windows and a WebKitGTK
// page standing in for the shell's. A window manager maps, places and
// restacks when it gets to it, so every check of the server's answer polls
// with a bound.

#include "platform/linux/desktop_x11.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace {

namespace x11 = korvane::platform::x11;
using korvane::model::DisplayInfo;

// The error expected of a window that is attached but not yet revealed.
constexpr const char* kNotShown = "桌面海报尚未显示。";

// The connection to the server's second screen, opened in SetUp. The first screen is GTK's default
// display, so tests take that one from gdk_display_get_default().
GdkDisplay* second_screen = nullptr;
// Borrowed from TwoScreenServer, which owns it: valid from SetUp until TearDown. Tests ask it
// whether a window manager is running.
korvane::testing::XSession* session = nullptr;

// Starts the server once for the whole run. The order in SetUp matters: the server has to be up
// before gtk_init_check, which connects to the default display, and before the second screen can
// be opened.
class TwoScreenServer : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<korvane::testing::XSession>();
    std::string problem =
        server_->start({{"1600x900x24", "1280x1024x24"}, korvane::testing::wanted_window_manager()});
    // An empty string means the server started. A fatal failure here leaves SetUp at once, and
    // GoogleTest then runs none of the tests, so they need not check the two globals for null.
    ASSERT_EQ(problem, "");
    session = server_.get();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    second_screen = gdk_display_open(server_->screen(1).c_str());
    ASSERT_NE(second_screen, nullptr);
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<korvane::testing::XSession> server_;
};

// Handles the events already waiting and returns. FALSE keeps an iteration from blocking when the
// queue runs dry.
void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Lets GTK draw; gives up after a generous number of rounds.
bool pump_until(const std::function<bool()>& done, int rounds = 500) {
  // The condition is tried right after each pump and before the sleep, so one that already holds
  // costs no wait. The 500 rounds sleep 10 ms each, about 5 seconds in all; the page test passes
  // 1500 for about 15 seconds.
  for (int round = 0; round < rounds; ++round) {
    pump();
    if (done()) return true;
    g_usleep(10'000);
  }
  return false;
}

// The window comes back unshown, with its label already marked visible, so that showing the window
// is enough to show both. GTK owns the top-level window, and it lives until the fixture destroys
// it.
GtkWindow* make_window(GdkDisplay* display, const char* colour, const std::string& text) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Set before the window is realized, because its X window is created on this screen's display.
  gtk_window_set_screen(GTK_WINDOW(w), gdk_display_get_default_screen(display));
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = std::string("window { background-color: ") + colour +
                      "; } label { color: white; font-size: 40px; }";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  GtkWidget* label = gtk_label_new(text.c_str());
  // A provider added to a style context applies to that context alone and not to child widgets, so
  // the window and the label each need it.
  for (GtkWidget* widget : {w, label})
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Each style context holds its own reference by now, so the one from gtk_css_provider_new can
  // go.
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(w), label);
  gtk_widget_show(label);
  return GTK_WINDOW(w);
}

// One pixel with channels from 0 to 255, or -1 in all three when the screen could not be read.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Reads from the root window, so the answer is what is visible at that point whichever window drew
// it. A failed read gives -1 values, which equal no real colour, so a poll for a colour goes on.
Rgb pixel_at(GdkDisplay* display, int x, int y) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
  if (shot == nullptr) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  // Red, green and blue come first in a pixbuf with or without an alpha channel. They are copied
  // out before the pixbuf is released.
  Rgb rgb{p[0], p[1], p[2]};
  g_object_unref(shot);
  return rgb;
}

// The assertions return from this helper alone. A failed screenshot marks the test as failed, but
// the caller carries on.
void save_screenshot(GdkDisplay* display, const std::string& path) {
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  ASSERT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The position among the root's children, bottom first, of the window's
// top-level ancestor: the window itself, or the frame a window manager put
// it in.
int stack_position(GtkWindow* window) {
  // The window must be realized, since its X window is read here. A higher result is nearer the
  // top; -1 means a query failed or the window was not among the root's children.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  Window root_window = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk)));
  Window top = GDK_WINDOW_XID(gdk);
  // Climbs until the parent is the root. Without a window manager the first query ends the loop
  // and top is the window itself; when a manager has put it in a frame, top moves up to that
  // frame, which is what the root lists as its child.
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, top, &root, &parent, &children, &count)) return -1;
    // Xlib allocates the child list on each query, even though only the parent is wanted here.
    if (children) XFree(children);
    if (parent == root_window || parent == 0) break;
    top = parent;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from bottom to top, so the index in the list is the stacking
  // position.
  XQueryTree(x, root_window, &root, &parent, &children, &count);
  int at = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == top) at = static_cast<int>(i);
  if (children) XFree(children);
  return at;
}

// Counts the window's draws, so a test knows GTK has painted it.
int* count_draws(GtkWindow* window) {
  // The counter belongs to the signal handler, whose destroy callback deletes it when the handler
  // goes away with the window. The returned pointer must not be read after the window is
  // destroyed.
  auto* count = new int(0);
  g_signal_connect_data(
      window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        // FALSE lets the remaining draw handlers run, so counting does not stop the window from
        // being painted.
        return FALSE;
      }),
      count, [](gpointer n, GClosure*) { delete static_cast<int*>(n); }, G_CONNECT_DEFAULT);
  return count;
}

// Each test's windows are listed here and destroyed in TearDown, which also runs after a failed
// assertion. A window left over would still take part in the stacking and could cover those of the
// next test.
class X11Desktop : public ::testing::Test {
 protected:
  void TearDown() override {
    for (GtkWindow* w : windows) gtk_widget_destroy(GTK_WIDGET(w));
    // Handles the events that the destruction caused before the next test begins.
    pump();
  }
  GtkWindow* window(GdkDisplay* display, const char* colour, const std::string& text = "") {
    windows.push_back(make_window(display, colour, text));
    return windows.back();
  }
  // Each of the two X screens is expected to report a single monitor. at(0) throws on an empty
  // list instead of reading past its end.
  DisplayInfo only_display(GdkDisplay* display) {
    auto list = x11::displays(display);
    EXPECT_TRUE(list.ok());
    EXPECT_EQ(list.value().size(), 1u);
    return list.value().at(0);
  }
  std::vector<GtkWindow*> windows;
};

TEST_F(X11Desktop, DisplaysOfBothScreens) {
  auto first = only_display(gdk_display_get_default());
  EXPECT_EQ(first.id.rfind("x11-", 0), 0u);
  EXPECT_FALSE(first.name.empty());
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.width, 1600);
  EXPECT_EQ(first.height, 900);
  EXPECT_EQ(first.scale_factor, 1);
  EXPECT_TRUE(first.primary);
  auto second = only_display(second_screen);
  EXPECT_EQ(second.width, 1280);
  EXPECT_EQ(second.height, 1024);
}

// Takes a window through its whole life on each screen: attached and drawn but unseen, then
// revealed below an ordinary window, then checked by state, by stacking and by the pixels on
// screen.
TEST_F(X11Desktop, ADesktopWindowSitsAtEachMonitorsRectangle) {
  struct Screen {
    GdkDisplay* display;
    const char* colour;
    Rgb rgb;
  };
  // The colour is given twice, as CSS for painting and as numbers for comparing with the screen:
  // #1f6f8b is 0x1f, 0x6f, 0x8b.
  const Screen screens[] = {{gdk_display_get_default(), "#1f6f8b", {0x1f, 0x6f, 0x8b}},
                            {second_screen, "#8b5a1f", {0x8b, 0x5a, 0x1f}}};
  int index = 0;
  for (const auto& s : screens) {
    SCOPED_TRACE(index);
    DisplayInfo display = only_display(s.display);
    std::string text = display.name + "  " + std::to_string(int(display.width)) + " x " +
                       std::to_string(int(display.height));
    GtkWindow* wallpaper = window(s.display, s.colour, text);
    // One of our ordinary windows, already on screen, must stay above it.
    GtkWindow* control = window(s.display, "#444444", "control");
    // The control window is asked to cover x from 120 to 539 and y from 120 to 379. The point
    // (200, 200) sampled later lies inside it, and the far corner of either screen lies well
    // outside.
    gtk_window_move(control, 120, 120);
    gtk_window_resize(control, 420, 260);
    gtk_widget_show(GTK_WIDGET(control));
    pump();

    // Connected before attach, so that the first draw is counted too.
    int* draws = count_draws(wallpaper);
    auto attached = x11::attach(wallpaper, display);
    ASSERT_TRUE(attached.ok()) << attached.error();
    EXPECT_TRUE(x11::healthy(wallpaper));

    // Attached, mapped and drawn, but nothing of it shows until its reveal.
    int far_x = int(display.width) - 5, far_y = int(display.height) - 5;
    EXPECT_FALSE(x11::revealed(wallpaper));
    EXPECT_EQ(x11::presentation_error(wallpaper), kNotShown);
    // Waiting for a draw gives the next check its meaning: the colour is missing because the
    // window is kept unseen, not because GTK has yet to paint it.
    ASSERT_TRUE(pump_until([&] { return *draws > 0; }));
    pump();
    EXPECT_NE(pixel_at(s.display, far_x, far_y), s.rgb);
    EXPECT_EQ(x11::diagnostic(wallpaper).value()["revealed"], false);
    EXPECT_EQ(x11::diagnostic(wallpaper).value()["presented"], false);

    auto shown = x11::reveal(wallpaper);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(x11::presentation_error(wallpaper), std::nullopt);
    EXPECT_TRUE(x11::revealed(wallpaper));
    // A lower position is nearer the bottom. This is polled because a window manager may restack
    // some time after reveal has returned.
    EXPECT_TRUE(pump_until([&] { return stack_position(wallpaper) < stack_position(control); }));

    auto d = x11::diagnostic(wallpaper);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value()["platform"], "linux");
    EXPECT_EQ(d.value()["typeHint"], "desktop");
    EXPECT_EQ(d.value()["attached"], true);
    EXPECT_EQ(d.value()["revealed"], true);
    EXPECT_EQ(d.value()["presented"], true);
    EXPECT_EQ(d.value()["covered"], false);
    EXPECT_EQ(d.value()["skipTaskbar"], true);
    EXPECT_EQ(d.value()["skipPager"], true);
    EXPECT_EQ(d.value()["inputPassThrough"], true);
    EXPECT_EQ(d.value()["framePixels"],
              (korvane::json::Json{{"height", display.height}, {"width", display.width}, {"x", 0}, {"y", 0}}));

    // The poster shows across the monitor, at its far corner too.
    EXPECT_TRUE(pump_until([&] { return pixel_at(s.display, far_x, far_y) == s.rgb; }));
    EXPECT_TRUE(pump_until([&] { return pixel_at(s.display, 200, 200) == Rgb{0x44, 0x44, 0x44}; }));
    EXPECT_EQ(x11::diagnostic(wallpaper).value()["inputPassThrough"], true);  // still, once GTK has drawn
    EXPECT_TRUE(x11::healthy(wallpaper));
    // The name holds the screen's index and whether a manager runs, so a bare and a managed run
    // write four different files.
    save_screenshot(s.display, std::string(KORVANE_BINARY_DIR) + "/linux-desktop-screen" + std::to_string(index) +
                                   (session->managed() ? "-managed" : "") + ".png");
    ++index;
  }
}

// Changes the window behind the layer's back, first by hiding it and then by moving it, and
// expects healthy and presentation_error to report what the server now holds.
TEST_F(X11Desktop, HealthFollowsTheServer) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayInfo monitor = only_display(display);
  GtkWindow* wallpaper = window(display, "#225522");
  ASSERT_TRUE(x11::attach(wallpaper, monitor).ok());
  ASSERT_TRUE(x11::reveal(wallpaper).ok());

  gtk_widget_hide(GTK_WIDGET(wallpaper));
  // Waits until the server has processed the hide request, so the next check does not see the old
  // state.
  gdk_display_sync(display);
  EXPECT_FALSE(x11::healthy(wallpaper));
  EXPECT_EQ(x11::presentation_error(wallpaper), "桌面海报尚未显示。");
  // A hidden window is still attached, so reveal alone brings it back.
  ASSERT_TRUE(x11::reveal(wallpaper).ok());
  EXPECT_TRUE(x11::healthy(wallpaper));

  // Moves the X window directly, away from the rectangle it was attached to. Unlike hiding, this
  // breaks the attachment: reveal refuses until attach has put the window back.
  gdk_window_move(gtk_widget_get_window(GTK_WIDGET(wallpaper)), 10, 10);
  gdk_display_sync(display);
  EXPECT_TRUE(pump_until([&] { return !x11::healthy(wallpaper); }));
  EXPECT_EQ(x11::presentation_error(wallpaper), "海报未连接到可显示的桌面层。");
  EXPECT_EQ(x11::reveal(wallpaper).error(), "海报未连接到可显示的桌面层。");
  ASSERT_TRUE(x11::attach(wallpaper, monitor).ok());  // attached again, in place

  // A display that changed size is attached again with the same window,
  // which keeps showing its poster.
  DisplayInfo smaller = monitor;
  smaller.width = 800;
  ASSERT_TRUE(x11::attach(wallpaper, smaller).ok());
  EXPECT_EQ(x11::diagnostic(wallpaper).value()["framePixels"]["width"], 800);
  // No reveal follows the second attach, so this shows that attaching an already revealed window
  // again keeps it revealed.
  EXPECT_EQ(x11::presentation_error(wallpaper), std::nullopt);
}

// Follows two overlapping desktop windows through attach, reveal and restacking. A window counts
// as covered when another one lies above it, overlaps it and has been revealed; the steps take
// away one of these conditions at a time.
TEST_F(X11Desktop, AnotherOfOurShownDesktopWindowsAboveItCoversIt) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayInfo monitor = only_display(display);
  GtkWindow* first = window(display, "#333366");
  GtkWindow* second = window(display, "#663333");
  DisplayInfo part = monitor;
  // At 800 by 600 from the monitor's own corner, the second window lies wholly inside the first,
  // which fills 1600 by 900.
  part.width = 800;
  part.height = 600;
  ASSERT_TRUE(x11::attach(first, monitor).ok());
  // Lowered below the first, the second is not hidden by it while the first
  // shows nothing.
  ASSERT_TRUE(x11::attach(second, part).ok());
  EXPECT_TRUE(x11::healthy(first));
  // Shown, the first goes to the bottom, below the second, which shows
  // nothing yet and so covers nothing.
  ASSERT_TRUE(x11::reveal(first).ok());
  EXPECT_TRUE(x11::healthy(second));
  // Shown in turn, the second goes below the first, which hides it.
  EXPECT_EQ(x11::reveal(second).error(), "海报未连接到可显示的桌面层。");
  EXPECT_FALSE(x11::healthy(second));
  EXPECT_EQ(x11::diagnostic(second).value()["covered"], true);
  EXPECT_TRUE(x11::healthy(first));

  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(second)));
  gdk_display_sync(display);
  // Raising the second window swaps the roles. It hides just part of the first, and partial
  // overlap is enough to make the first unhealthy.
  EXPECT_TRUE(pump_until([&] { return x11::healthy(second) && !x11::healthy(first); }));
  EXPECT_EQ(x11::diagnostic(first).value()["covered"], true);

  // Side by side they do not overlap; a hidden one covers nothing.
  gtk_widget_hide(GTK_WIDGET(second));
  DisplayInfo left = monitor;
  // The first now spans x from 0 to 799 and the second, moved to x = 800, spans 800 to 1599. They
  // share no pixel, so their stacking order no longer matters.
  left.width = 800;
  ASSERT_TRUE(x11::attach(first, left).ok());
  part.x = 800;
  ASSERT_TRUE(x11::attach(second, part).ok());
  ASSERT_TRUE(x11::reveal(second).ok());
  EXPECT_TRUE(x11::healthy(first));
  EXPECT_TRUE(x11::healthy(second));
}

// A window without an attachment gets an error from each call, not a crash or a default state, and
// so does a null window passed to attach.
TEST_F(X11Desktop, AWindowNeverAttached) {
  GtkWindow* plain = window(gdk_display_get_default(), "#000000");
  EXPECT_FALSE(x11::healthy(plain));
  EXPECT_EQ(x11::presentation_error(plain), "桌面海报窗口不可用。");
  EXPECT_EQ(x11::reveal(plain).error(), "Desktop attachment is no longer valid");
  EXPECT_EQ(x11::diagnostic(plain).error(), "桌面海报窗口不可用。");
  EXPECT_EQ(x11::attach(nullptr, DisplayInfo{}).error(), "桌面海报窗口不可用。");
}

// The window manager's name is expected to be null, not an empty string, on a bare server. Without
// an argument the diagnostic describes the first screen.
TEST_F(X11Desktop, DesktopDiagnostic) {
  auto out = x11::desktop_diagnostic();
  EXPECT_EQ(out["platform"], "linux");
  if (session->managed())
    EXPECT_EQ(out["windowManager"], "Openbox");
  else
    EXPECT_TRUE(out["windowManager"].is_null());
  EXPECT_EQ(out["monitors"], 1);
  EXPECT_EQ(out["screenPixels"], (korvane::json::Json{{"height", 900}, {"width", 1600}}));
  EXPECT_EQ(x11::desktop_diagnostic(second_screen)["screenPixels"]["width"], 1280);
}

// The page a wallpaper window shows counts its animation frames and its 2 s
// timer ticks in its title: what the poster page needs to report.
constexpr const char* kCountingPage =
    "<html><body style='margin:0;background:#c03030'><script>"
    "let frames=0,ticks=0;function frame(){frames++;requestAnimationFrame(frame)}requestAnimationFrame(frame);"
    "setInterval(()=>{ticks++;document.title=frames+' '+ticks},2000);"
    "</script></body></html>";

// Both stay at -1 until the page has set a title that can be read, so a wait for a number of ticks
// cannot end early.
struct PageCounts {
  long frames = -1;
  long ticks = -1;
};

// Reads a title such as "130 2" as 130 frames and 2 ticks. The page writes its title on a tick
// only, so frames is the count at the last tick, not at this moment.
PageCounts counts(WebKitWebView* view) {
  PageCounts out;
  const char* title = webkit_web_view_get_title(view);
  if (title) std::sscanf(title, "%ld %ld", &out.frames, &out.ticks);
  return out;
}

TEST_F(X11Desktop, APageRunsUnseenUntilItsReveal) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayInfo monitor = only_display(display);
  // Built by hand because a GTK window holds one child, and make_window would already have filled
  // that place with a label.
  auto* wallpaper = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  windows.push_back(wallpaper);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(wallpaper), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(wallpaper));
  webkit_web_view_load_html(view, kCountingPage, "about:blank");
  const Rgb poster{0xc0, 0x30, 0x30};

  ASSERT_TRUE(x11::attach(wallpaper, monitor).ok());
  // Two ticks: the page has run frames over at least two seconds unseen.
  ASSERT_TRUE(pump_until([&] { return counts(view).ticks >= 2; }, 1500)) << webkit_web_view_get_title(view);
  PageCounts unseen = counts(view);
  // Two ticks take about four seconds, so 60 frames ask for roughly 15 a second: far below a usual
  // display rate, but out of reach for a page whose animation is suspended while unseen.
  EXPECT_GE(unseen.frames, 60);
  EXPECT_NE(pixel_at(display, 400, 300), poster);
  EXPECT_NE(pixel_at(display, int(monitor.width) - 5, int(monitor.height) - 5), poster);
  EXPECT_EQ(x11::presentation_error(wallpaper), kNotShown);
  EXPECT_TRUE(x11::healthy(wallpaper));

  ASSERT_TRUE(x11::reveal(wallpaper).ok());
  EXPECT_TRUE(pump_until([&] { return pixel_at(display, 400, 300) == poster; }));
  // Both counters must pass their unseen values. At least one more tick is needed, since the frame
  // count in the title changes with the tick.
  EXPECT_TRUE(pump_until([&] { return counts(view).ticks > unseen.ticks && counts(view).frames > unseen.frames; }, 1500));
  EXPECT_EQ(x11::presentation_error(wallpaper), std::nullopt);
}

// The lookup must return the very same GtkWindow. Zero is never a window in X, and an id that
// belongs to no window of this program gives null as well.
TEST_F(X11Desktop, TheShellsWindowIsFoundByItsXWindow) {
  GtkWindow* plain = window(gdk_display_get_default(), "#000000");
  gtk_widget_realize(GTK_WIDGET(plain));
  auto xid = static_cast<std::uintptr_t>(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(plain))));
  EXPECT_EQ(x11::window_for(xid), plain);
  EXPECT_EQ(x11::window_for(0), nullptr);
  EXPECT_EQ(x11::window_for(xid + 12345), nullptr);
}

}  // namespace

// GoogleTest takes ownership of the environment and deletes it. GTK is started in the
// environment's SetUp and not here, since no X server is running yet at this point.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TwoScreenServer);
  return RUN_ALL_TESTS();
}

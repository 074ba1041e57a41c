// The Linux desktop layer on a real X server of its own: Xvfb with two
// screens of different sizes, plain GTK windows standing in for the shell's.

#include "platform/linux/desktop_x11.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace x11 = korvane::platform::x11;
using korvane::model::DisplayInfo;

GdkDisplay* second_screen = nullptr;

// Xvfb picks a free display number and writes it to the pipe once it takes
// connections, so nothing here waits on a clock.
class TwoScreenServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
             "1600x900x24", "-screen", "1", "1280x1024x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    second_screen = gdk_display_open((":" + number + ".1").c_str());
    ASSERT_NE(second_screen, nullptr);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Lets GTK draw; gives up after a generous number of rounds.
bool pump_until(const std::function<bool()>& done) {
  for (int round = 0; round < 500; ++round) {
    pump();
    if (done()) return true;
    g_usleep(10'000);
  }
  return false;
}

GtkWindow* make_window(GdkDisplay* display, const char* colour, const std::string& text) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(w), gdk_display_get_default_screen(display));
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = std::string("window { background-color: ") + colour +
                      "; } label { color: white; font-size: 40px; }";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  GtkWidget* label = gtk_label_new(text.c_str());
  for (GtkWidget* widget : {w, label})
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(w), label);
  gtk_widget_show(label);
  return GTK_WINDOW(w);
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel_at(GdkDisplay* display, int x, int y) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
  if (shot == nullptr) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  Rgb rgb{p[0], p[1], p[2]};
  g_object_unref(shot);
  return rgb;
}

void save_screenshot(GdkDisplay* display, const std::string& path) {
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  ASSERT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The position of a window's X window among the root's children, bottom first.
int stack_position(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(x, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk))), &root, &parent,
             &children, &count);
  int at = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == GDK_WINDOW_XID(gdk)) at = static_cast<int>(i);
  if (children) XFree(children);
  return at;
}

class X11Desktop : public ::testing::Test {
 protected:
  void TearDown() override {
    for (GtkWindow* w : windows) gtk_widget_destroy(GTK_WIDGET(w));
    pump();
  }
  GtkWindow* window(GdkDisplay* display, const char* colour, const std::string& text = "") {
    windows.push_back(make_window(display, colour, text));
    return windows.back();
  }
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

TEST_F(X11Desktop, ADesktopWindowSitsAtEachMonitorsRectangle) {
  struct Screen {
    GdkDisplay* display;
    const char* colour;
    Rgb rgb;
  };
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
    gtk_window_move(control, 120, 120);
    gtk_window_resize(control, 420, 260);
    gtk_widget_show(GTK_WIDGET(control));
    pump();

    auto attached = x11::attach(wallpaper, display);
    ASSERT_TRUE(attached.ok()) << attached.error();
    EXPECT_TRUE(x11::healthy(wallpaper));
    ASSERT_TRUE(x11::reveal(wallpaper).ok());
    EXPECT_EQ(x11::presentation_error(wallpaper), std::nullopt);
    EXPECT_LT(stack_position(wallpaper), stack_position(control));

    auto d = x11::diagnostic(wallpaper);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value()["platform"], "linux");
    EXPECT_EQ(d.value()["typeHint"], "desktop");
    EXPECT_EQ(d.value()["attached"], true);
    EXPECT_EQ(d.value()["skipTaskbar"], true);
    EXPECT_EQ(d.value()["skipPager"], true);
    EXPECT_EQ(d.value()["inputPassThrough"], true);
    EXPECT_EQ(d.value()["framePixels"],
              (korvane::json::Json{{"height", display.height}, {"width", display.width}, {"x", 0}, {"y", 0}}));

    // The poster shows across the monitor, at its far corner too.
    int far_x = int(display.width) - 5, far_y = int(display.height) - 5;
    EXPECT_TRUE(pump_until([&] { return pixel_at(s.display, far_x, far_y) == s.rgb; }));
    EXPECT_TRUE(pump_until([&] { return pixel_at(s.display, 200, 200) == Rgb{0x44, 0x44, 0x44}; }));
    EXPECT_EQ(x11::diagnostic(wallpaper).value()["inputPassThrough"], true);  // still, once GTK has drawn
    EXPECT_TRUE(x11::healthy(wallpaper));
    save_screenshot(s.display, std::string(KORVANE_BINARY_DIR) + "/linux-desktop-screen" +
                                   std::to_string(index) + ".png");
    ++index;
  }
}

TEST_F(X11Desktop, HealthFollowsTheServer) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayInfo monitor = only_display(display);
  GtkWindow* wallpaper = window(display, "#225522");
  ASSERT_TRUE(x11::attach(wallpaper, monitor).ok());

  gtk_widget_hide(GTK_WIDGET(wallpaper));
  gdk_display_sync(display);
  EXPECT_FALSE(x11::healthy(wallpaper));
  EXPECT_EQ(x11::presentation_error(wallpaper), "桌面海报尚未显示。");
  ASSERT_TRUE(x11::reveal(wallpaper).ok());
  EXPECT_TRUE(x11::healthy(wallpaper));

  gdk_window_move(gtk_widget_get_window(GTK_WIDGET(wallpaper)), 10, 10);
  gdk_display_sync(display);
  EXPECT_FALSE(x11::healthy(wallpaper));
  EXPECT_EQ(x11::presentation_error(wallpaper), "海报未连接到可显示的桌面层。");
  EXPECT_EQ(x11::reveal(wallpaper).error(), "海报未连接到可显示的桌面层。");
  ASSERT_TRUE(x11::attach(wallpaper, monitor).ok());  // attached again, in place

  // A display that changed size is attached again with the same window.
  DisplayInfo smaller = monitor;
  smaller.width = 800;
  ASSERT_TRUE(x11::attach(wallpaper, smaller).ok());
  EXPECT_EQ(x11::diagnostic(wallpaper).value()["framePixels"]["width"], 800);
}

TEST_F(X11Desktop, AnotherOfOurDesktopWindowsAboveItCoversIt) {
  GdkDisplay* display = gdk_display_get_default();
  DisplayInfo monitor = only_display(display);
  GtkWindow* first = window(display, "#333366");
  GtkWindow* second = window(display, "#663333");
  DisplayInfo part = monitor;
  part.width = 800;
  part.height = 600;
  ASSERT_TRUE(x11::attach(first, monitor).ok());
  // Lowered below the first, the second is the one hidden.
  EXPECT_EQ(x11::attach(second, part).error(), "Desktop attachment is no longer valid");
  EXPECT_TRUE(x11::healthy(first));
  EXPECT_FALSE(x11::healthy(second));

  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(second)));
  gdk_display_sync(display);
  EXPECT_TRUE(x11::healthy(second));
  EXPECT_FALSE(x11::healthy(first));
  EXPECT_EQ(x11::diagnostic(first).value()["covered"], true);

  // Side by side they do not overlap; a hidden one covers nothing.
  gtk_widget_hide(GTK_WIDGET(second));
  DisplayInfo left = monitor;
  left.width = 800;
  ASSERT_TRUE(x11::attach(first, left).ok());
  part.x = 800;
  ASSERT_TRUE(x11::attach(second, part).ok());
  EXPECT_TRUE(x11::healthy(first));
  EXPECT_TRUE(x11::healthy(second));
}

TEST_F(X11Desktop, AWindowNeverAttached) {
  GtkWindow* plain = window(gdk_display_get_default(), "#000000");
  EXPECT_FALSE(x11::healthy(plain));
  EXPECT_EQ(x11::presentation_error(plain), "桌面海报窗口不可用。");
  EXPECT_EQ(x11::reveal(plain).error(), "Desktop attachment is no longer valid");
  EXPECT_EQ(x11::diagnostic(plain).error(), "桌面海报窗口不可用。");
  EXPECT_EQ(x11::attach(nullptr, DisplayInfo{}).error(), "桌面海报窗口不可用。");
}

TEST_F(X11Desktop, DesktopDiagnostic) {
  auto out = x11::desktop_diagnostic();
  EXPECT_EQ(out["platform"], "linux");
  EXPECT_TRUE(out["windowManager"].is_null());
  EXPECT_EQ(out["monitors"], 1);
  EXPECT_EQ(out["screenPixels"], (korvane::json::Json{{"height", 900}, {"width", 1600}}));
  EXPECT_EQ(x11::desktop_diagnostic(second_screen)["screenPixels"]["width"], 1280);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TwoScreenServer);
  return RUN_ALL_TESTS();
}

#pragma once

// An X session of a test's own: Xvfb with one or more screens and, when
// asked, a real reparenting window manager (openbox) on each screen, as users
// run. Nothing waits on a clock: Xvfb writes its display number once it takes
// connections, and a window manager counts as running once it has claimed its
// screen (_NET_SUPPORTING_WM_CHECK names its check window); both waits are
// bounded.
//
// Tests that should run under both set their window manager from the
// environment, KORVANE_WINDOW_MANAGER=openbox, so ctest can list the same
// test twice (see src/platform/linux/CMakeLists.txt).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

// "openbox" when the environment asks for a window manager, else none.
inline std::optional<std::string> wanted_window_manager() {
  const char* value = std::getenv("KORVANE_WINDOW_MANAGER");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class XSession {
 public:
  struct Options {
    std::vector<std::string> screens{"1600x900x24"};  // Xvfb's -screen geometry, one per screen
    std::optional<std::string> window_manager;        // "openbox", or none
  };

  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() { stop(); }

  // Starts the server and the window managers and points DISPLAY at screen 0.
  // Answers an empty text on success, else what went wrong.
  std::string start(const Options& options) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    server_ = fork();
    if (server_ < 0) return "fork failed";
    if (server_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::vector<std::string> words{"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp"};
      for (std::size_t i = 0; i < options.screens.size(); ++i) {
        words.push_back("-screen");
        words.push_back(std::to_string(i));
        words.push_back(options.screens[i]);
      }
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb did not start";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);

    if (options.window_manager) {
      for (std::size_t i = 0; i < options.screens.size(); ++i) {
        std::string problem = start_window_manager(*options.window_manager, screen(static_cast<int>(i)));
        if (!problem.empty()) return problem;
      }
    }
    return {};
  }

  const std::string& display() const { return display_; }
  std::string screen(int index) const { return display_ + "." + std::to_string(index); }
  bool managed() const { return !managers_.empty(); }

  void stop() {
    for (pid_t manager : managers_) end(manager);
    managers_.clear();
    if (server_ > 0) end(server_);
    server_ = -1;
  }

 private:
  static void end(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  // The window manager's check window on the screen's root, or 0.
  static Window supporting_check(Display* x) {
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32)
      found = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return found;
  }

  std::string start_window_manager(const std::string& name, const std::string& screen_name) {
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
      setenv("DISPLAY", screen_name.c_str(), 1);
      // Its messages about menus it cannot find are no test's business.
      freopen("/dev/null", "w", stderr);
      if (name == "openbox")
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      else
        execlp(name.c_str(), name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    managers_.push_back(pid);
    Display* x = XOpenDisplay(screen_name.c_str());
    if (x == nullptr) return "cannot open " + screen_name;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      ready = supporting_check(x) != 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(x);
    if (!ready) return name + " did not take " + screen_name;
    return {};
  }

  pid_t server_ = -1;
  std::vector<pid_t> managers_;
  std::string display_;
};

}  // namespace korvane::testing

#pragma once

// The program as a user runs it, for process tests: a virtual display of its
// own (bare, or with a real reparenting window manager), a session bus for
// the tray, a throw-away home, and the program started in a network
// namespace of its own so that its single-instance guard (an abstract
// socket) never meets another test's program or a developer's.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace korvane::testing {

// The display, the window manager and the bus, for the whole test process.
struct Session {
  std::string display;      // ":N"
  std::string bus_address;  // DBUS_SESSION_BUS_ADDRESS
  std::string window_manager;  // "" or "openbox"
  int width = 1600;
  int height = 900;
};
const Session& session();

// Waits for `done`, looking again every 50 ms; false after a limit that only
// a program which never gets there reaches.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90));

// A network namespace for the launches of one test: they meet one another's
// single-instance guard, and no other test's.
class Network {
 public:
  Network();
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;
  // The command that runs a program inside it; empty when this machine
  // cannot make one, and the program then runs in the machine's own.
  const std::vector<std::string>& prefix() const { return prefix_; }

 private:
  int holder_ = -1;
  std::vector<std::string> prefix_;
};

class Program {
 public:
  // Starts the program with `args` after the program path, `home` as its
  // home and `env` added to a clean environment.
  Program(const Network& network, const std::filesystem::path& home, std::vector<std::string> args,
          std::map<std::string, std::string> env = {});
  ~Program();  // kills it when still running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Waits for the process to end by itself and answers its exit status
  // (128 + signal when a signal ended it); nullopt past the limit.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(90));
  std::string standard_output() const;
  std::string standard_error() const;

 private:
  static int launches_;
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// The tray menu as the session bus carries it to a tray host.
class TrayMenu {
 public:
  // The menu of the program `pid`, once it is on the bus.
  static std::optional<TrayMenu> of(int pid);
  TrayMenu(GDBusConnection* bus, std::string name, std::string path)
      : bus_(bus), name_(std::move(name)), path_(std::move(path)) {}
  ~TrayMenu();
  TrayMenu(TrayMenu&& other) noexcept;
  TrayMenu(const TrayMenu&) = delete;

  // The items' labels in menu order.
  std::vector<std::string> labels();
  // Clicks the item at `index` in menu order.
  bool click(std::size_t index);

 private:
  std::vector<std::pair<int, std::string>> items();
  GDBusConnection* bus_ = nullptr;
  std::string name_;
  std::string path_;
};

// What the X server shows.
struct ShownWindow {
  unsigned long id = 0;
  std::string title;
  bool desktop_type = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
  int stack = -1;                           // of its top-level frame among the root's children, bottom first
};
std::vector<ShownWindow> shown_windows();

// The root window's pixels, RGB, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // Distinct colours in a rectangle.
  std::size_t colours(int x, int y, int w, int h) const;
  bool save_png(const std::filesystem::path& file) const;
};
Screenshot screenshot();

json::Json read_json(const std::filesystem::path& file);  // null when absent or not JSON

}  // namespace korvane::testing

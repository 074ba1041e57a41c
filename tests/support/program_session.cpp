/*
 * Runs the built program as a child process on a private X server, a private D-Bus session and,
 * where allowed, a network namespace, and lets tests look at it from outside. A global test
 * environment brings the servers up before the first test and stores their addresses in one shared
 * session object. Network then holds a namespace open, and Program starts the program inside it
 * with its output going to files. Tests examine it through the tray menu on the bus, the X
 * server's windows and pixels, or those files, mostly by polling, since the program answers in its
 * own time.
 */
#include "support/program_session.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "support/scratch_folder.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// Filled in by the environment's SetUp(); until that has run, the display and bus address are not
// those of a running server.
Session the_session;
// How a namespace holder is started, and how a program joins its namespace.
std::vector<std::string> holder_command;
std::vector<std::string> join_options;

// Forks and executes argv with `env` as the child's whole environment. A negative out_fd or err_fd
// leaves that stream shared with the tests. The result is the child's pid, or -1 if the fork
// failed. argv[0] is looked up in the test process's PATH, not the one in `env`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int err_fd,
            int keep_fd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (out_fd >= 0) dup2(out_fd, 1);
  if (err_fd >= 0) dup2(err_fd, 2);
  // Closes the inherited descriptors so that a child doesn't hold the tests' pipes or files open.
  // `keep_fd` is the one it needs for reporting back.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) close(fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  execvpe(args[0], args.data(), vars.data());
  // Reached only if the exec failed. _exit skips the exit handlers and buffered output copied from
  // the test process, which would otherwise run twice.
  _exit(127);
}

// The end of the pipe ends the line as well, so a child that dies before writing gives an empty
// string, which SetUp() tests for.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Waits for the command to finish. A missing tool exits with 127 through spawn() and so counts as
// a plain no.
bool runs(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, -1, -1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool window_manager_owns_screen(Display* x) {
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The call also succeeds when the property is missing, so the count is what shows that a window
  // manager has announced itself.
  bool owned = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               count == 1;
  if (data) XFree(data);
  return owned;
}

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<ScratchFolder>();
    const char* wm = std::getenv("KORVANE_TEST_WINDOW_MANAGER");
    the_session.window_manager = wm ? wm : "";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string size = std::to_string(the_session.width) + "x" + std::to_string(the_session.height) + "x24";
    // The server picks a free display number itself and writes it to the pipe once it is ready, so
    // reading it doubles as the wait. An answer of 99 gives the display ":99".
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", size},
                  {"PATH=/usr/bin:/bin"}, -1, -1, fds[1]);
    // Has to come before the read: while this process holds the write end, the read would never
    // finish if the server died.
    close(fds[1]);
    std::string number = read_line(fds[0]);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    the_session.display = ":" + number;
    setenv("DISPLAY", the_session.display.c_str(), 1);

    ASSERT_EQ(pipe(fds), 0);
    // A bus that starts no services of its own: the program's tray is all
    // that should be on it.
    const fs::path config = folder_->path() / "bus.conf";
    write_file(config, "<busconfig><type>session</type><listen>unix:path=" + (folder_->path() / "bus").string() +
                           "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    // --nofork keeps the daemon under the pid spawned here, the one TearDown() signals.
    bus_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                  "--print-address=" + std::to_string(fds[1])},
                 {"PATH=/usr/bin:/bin"}, -1, -1, fds[1]);
    close(fds[1]);
    the_session.bus_address = read_line(fds[0]);
    close(fds[0]);
    ASSERT_FALSE(the_session.bus_address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", the_session.bus_address.c_str(), 1);

    if (!the_session.window_manager.empty()) {
      manager_ = spawn({the_session.window_manager, "--sm-disable"},
                       {"PATH=/usr/bin:/bin", "DISPLAY=" + the_session.display, "HOME=" + folder_->path().string()},
                       -1, -1);
      Display* x = XOpenDisplay(the_session.display.c_str());
      ASSERT_NE(x, nullptr);
      // Windows opened before the manager has taken over could appear unmanaged, without the
      // WM_STATE that shown_windows() looks for.
      ASSERT_TRUE(eventually([&] { return window_manager_owns_screen(x); }))
          << the_session.window_manager << " did not take the screen";
      XCloseDisplay(x);
    }

    // Runs `true` in a new namespace to learn what this user may do; the second form gets the
    // needed rights from a user namespace, which a program then has to join too. Both settings are
    // filled in together or stay empty, which Network takes as no isolation.
    if (runs({"unshare", "--net", "true"})) {
      holder_command = {"unshare", "--net", "sleep", "infinity"};
      join_options = {"--net"};
    } else if (runs({"unshare", "--net", "--map-root-user", "true"})) {
      holder_command = {"unshare", "--net", "--map-root-user", "sleep", "infinity"};
      join_options = {"--user", "--net", "--preserve-credentials"};
    }
  }

  void TearDown() override {
    // The window manager goes before the X server it uses. The folder is removed last because the
    // bus has its socket and configuration there.
    for (pid_t pid : {manager_, bus_, xvfb_}) {
      // A pid is still -1 when SetUp() stopped early or no window manager was asked for, and
      // kill(-1) would signal every process this user may signal.
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    folder_.reset();
  }

 private:
  std::unique_ptr<ScratchFolder> folder_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t manager_ = -1;
};

// Registers during static initialisation, before the tests run; googletest owns the object and
// deletes it.
const auto* registered = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// Follows the shell's convention for signals: a program killed by signal 9 reports 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

const Session& session() { return the_session; }

// Counts across all Programs of the test run, so two launches in the same home don't overwrite
// each other's output files.
int Program::launches_ = 0;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look catches a condition that came true during the final sleep, and makes a limit of
  // 0 test exactly once.
  return done();
}

Network::Network() {
  if (holder_command.empty()) {
    std::cerr << "No network namespace here: the program runs in the machine's own.\n";
    return;
  }
  holder_ = spawn(holder_command, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, -1, -1);
  // This link names the namespace the process is in. unshare becomes the sleep command without
  // forking, so the spawned pid is also the one to join and to kill.
  const fs::path own = fs::path("/proc") / std::to_string(holder_) / "ns" / "net";
  const fs::path mine = fs::path("/proc/self/ns/net");
  // The holder's namespace exists once its link differs from ours.
  eventually([&] {
    std::error_code ec;
    return fs::read_symlink(own, ec) != fs::read_symlink(mine, ec) && !ec;
  });
  // Builds for example `nsenter --target 4242 --net --`, with the program and its arguments to
  // follow. The `--` keeps nsenter from taking the program's options as its own.
  prefix_ = {"nsenter", "--target", std::to_string(holder_)};
  prefix_.insert(prefix_.end(), join_options.begin(), join_options.end());
  prefix_.push_back("--");
}

Network::~Network() {
  if (holder_ > 0) {
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
  }
}

Program::Program(const Network& network, const fs::path& home, std::vector<std::string> args,
                 std::map<std::string, std::string> env) {
  out_ = home / ("program-" + std::to_string(++launches_) + ".out");
  err_ = home / ("program-" + std::to_string(launches_) + ".err");
  std::vector<std::string> argv = network.prefix();
  argv.push_back(KORVANE_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  // The program sees these variables and nothing else of the test's environment. A caller's entry
  // with the same key replaces the default.
  std::map<std::string, std::string> vars = {
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {"HOME", home.string()},
      {"DISPLAY", the_session.display},
      {"DBUS_SESSION_BUS_ADDRESS", the_session.bus_address},
      {"GDK_BACKEND", "x11"},
      {"LANG", "C.UTF-8"},
      {"LANGUAGE", "en_US"},
      {"NO_AT_BRIDGE", "1"},
  };
  for (auto& [key, value] : env) vars[key] = value;
  std::vector<std::string> environment;
  for (auto& [key, value] : vars) environment.push_back(key + "=" + value);
  int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // nsenter replaces itself with the program, so pid_ is the program's own pid, which
  // TrayMenu::of() can match against the bus.
  pid_ = spawn(argv, environment, out, err);
  close(out);
  close(err);
}

Program::~Program() {
  // running() reaps a finished program first, so the signal can't reach another process that was
  // given the same pid.
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Program::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  // waitpid hands out an exit status only once, so it is kept in status_ and later calls stop at
  // the check above. A return of 0 means still running.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = exit_status(status);
    return false;
  }
  return true;
}

std::optional<int> Program::wait(std::chrono::seconds limit) {
  if (!eventually([&] { return !running(); }, limit)) return std::nullopt;
  return status_;
}

std::string Program::standard_output() const { return read_file(out_); }
std::string Program::standard_error() const { return read_file(err_); }

// --- tray ---------------------------------------------------------------

std::optional<TrayMenu> TrayMenu::of(int pid) {
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(the_session.bus_address.c_str(),
                                             static_cast<GDBusConnectionFlags>(
                                                 G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<TrayMenu> found;
  // The tray appears some time after the start, so the whole search repeats until a connection of
  // that process answers GetLayout.
  eventually([&] {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (!found && g_variant_iter_next(iter, "&s", &name)) {
      // Unique names start with ':' and each stands for one connection; well-known names would
      // only lead to the same connections again.
      if (name[0] != ':') continue;
      GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    -1, nullptr, nullptr);
      if (!owner) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<int>(owner_pid) != pid) continue;
      // The indicator exports its menu under its item's path.
      const std::string path = "/org/ayatana/NotificationItem/com_vantrel_desktop_prototype/Menu";
      GVariant* layout = g_dbus_connection_call_sync(
          bus, name, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (!layout) continue;
      g_variant_unref(layout);
      found.emplace(bus, name, path);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found.has_value();
  });
  // When a menu was found, the TrayMenu has taken over the bus reference and its destructor drops
  // it.
  if (!found) g_object_unref(bus);
  return found;
}

TrayMenu::TrayMenu(TrayMenu&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), name_(std::move(other.name_)), path_(std::move(other.path_)) {}

TrayMenu::~TrayMenu() {
  if (bus_) g_object_unref(bus_);
}

std::vector<std::pair<int, std::string>> TrayMenu::items() {
  std::vector<std::pair<int, std::string>> list;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, name_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  if (!reply) return list;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // Child 2 of the root holds its items. Deeper levels arrive in the same reply but are not
  // listed.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    const char* label = nullptr;
    std::string text;
    // The string belongs to `properties`, hence the copy before that is released. A visible item
    // without a label stays in the list with empty text and takes up an index.
    if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
    // A lookup that finds nothing leaves the variable alone, so an item that doesn't mention
    // "visible" counts as shown.
    bool visible = true;
    g_variant_lookup(properties, "visible", "b", &visible);
    if (visible) list.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return list;
}

std::vector<std::string> TrayMenu::labels() {
  std::vector<std::string> out;
  std::vector<std::pair<int, std::string>> list;
  eventually([&] {
    list = items();
    return !list.empty();
  });
  for (auto& [id, label] : list) out.push_back(label);
  return out;
}

bool TrayMenu::click(std::size_t index) {
  // The indicator exports the menu's root first and its items a moment later.
  std::vector<std::pair<int, std::string>> list;
  if (!eventually([&] {
        list = items();
        return index < list.size();
      }))
    return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, name_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", list[index].first, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // The quit item can end the program before its answer leaves.
  if (!reply && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    g_error_free(error);
    return true;
  }
  // This refusal is recorded as a test failure, whereas an index that never shows up only returns
  // false.
  if (!reply) {
    ADD_FAILURE() << "the tray's item " << list[index].second << " took no click: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// --- X server -------------------------------------------------------------

namespace {

struct XConnection {
  XConnection() : x(XOpenDisplay(the_session.display.c_str())) {}
  ~XConnection() {
    if (x) XCloseDisplay(x);
  }
  Display* x;
};

std::vector<Window> children_of(Display* x, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (XQueryTree(x, w, &root, &parent, &children, &count)) list.assign(children, children + count);
  if (children) XFree(children);
  return list;
}

bool has_desktop_type(Display* x, Window w) {
  Atom property = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(x, w, property, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib hands over format 32 data as an array of long, the size of an Atom, not as 32-bit
    // integers. A match at any position in the list counts.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == desktop;
  }
  if (data) XFree(data);
  return found;
}

std::string title_of(Display* x, Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(x, w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

}  // namespace

std::vector<ShownWindow> shown_windows() {
  XConnection connection;
  Display* x = connection.x;
  std::vector<ShownWindow> list;
  if (!x) return list;
  Window root = DefaultRootWindow(x);
  Atom state = XInternAtom(x, "WM_STATE", False);
  std::vector<Window> top = children_of(x, root);
  // The lambda takes itself as an argument to recurse. A window manager may wrap a client in a
  // frame, so the search goes down from each top-level window, and a client found inside gets that
  // window's stack number, with 0 at the bottom.
  auto visit = [&](auto& self, Window w, int stack, int depth) -> void {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, w, &attributes)) return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool client = XGetWindowProperty(x, w, state, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                                     &data) == Success &&
                  type != None;
    if (data) XFree(data);
    std::string title = title_of(x, w);
    // Without a window manager no window carries WM_STATE: take every named top-level window.
    if (client || (depth == 0 && !title.empty())) {
      ShownWindow shown;
      shown.id = w;
      shown.title = title;
      shown.desktop_type = has_desktop_type(x, w);
      shown.viewable = attributes.map_state == IsViewable;
      Window child = 0;
      // The attributes hold a position relative to the parent, so the window's own (0, 0) is
      // translated instead: a borderless client at (5, 30) in a borderless frame at (100, 50) is
      // reported at (105, 80).
      XTranslateCoordinates(x, w, root, 0, 0, &shown.x, &shown.y, &child);
      shown.width = attributes.width;
      shown.height = attributes.height;
      shown.stack = stack;
      list.push_back(shown);
      return;
    }
    if (depth < 3)
      for (Window c : children_of(x, w)) self(self, c, stack, depth + 1);
  };
  for (std::size_t i = 0; i < top.size(); ++i) visit(visit, top[i], static_cast<int>(i), 0);
  return list;
}

Screenshot screenshot() {
  XConnection connection;
  Screenshot shot;
  if (!connection.x) return shot;
  Window root = DefaultRootWindow(connection.x);
  XWindowAttributes attributes;
  XGetWindowAttributes(connection.x, root, &attributes);
  XImage* image = XGetImage(connection.x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.rgb.reserve(static_cast<std::size_t>(shot.width) * shot.height * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7 on the 24-bit screen set up
      // above: 0x336699 becomes 0x33, 0x66, 0x99.
      shot.rgb.push_back(static_cast<unsigned char>((pixel >> 16) & 0xff));
      shot.rgb.push_back(static_cast<unsigned char>((pixel >> 8) & 0xff));
      shot.rgb.push_back(static_cast<unsigned char>(pixel & 0xff));
    }
  }
  XDestroyImage(image);
  return shot;
}

std::size_t Screenshot::colours(int x0, int y0, int w, int h) const {
  std::set<unsigned> seen;
  // The area is cut at the right and bottom edges only, so x0 and y0 must not be negative. An area
  // outside the shot gives 0, a plain surface 1.
  for (int y = y0; y < y0 + h && y < height; ++y)
    for (int x = x0; x < x0 + w && x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      seen.insert((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
    }
  return seen.size();
}

bool Screenshot::save_png(const fs::path& file) const {
  if (rgb.empty()) return false;
  // The pixbuf borrows the bytes and has no function to free them, so `rgb` must stay unchanged
  // until the unref. Rows have no padding, hence width * 3.
  GdkPixbuf* pixels = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                               nullptr, nullptr);
  bool saved = gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixels);
  return saved;
}

// A missing file and one that doesn't parse both give null, so a test can poll a file the program
// has yet to finish.
json::Json read_json(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return nullptr;
  auto parsed = json::parse_strict(read_file(file));
  return parsed ? parsed.value() : json::Json(nullptr);
}

}  // namespace korvane::testing

/*
 * Keeps an in-memory tree of windows, monitors and window classes and answers the desktop
 * interface's calls from it, so window code can run in tests without a real desktop. Two maps
 * carry the tree: one holds a record per live window, the other a list of children per parent, and
 * create, destroy, reparenting and restacking must keep them in step. Screen positions are not
 * stored but summed from the frames along the parent chain. A test builds a layout with the
 * helpers, sets failures or hooks, runs the code, then reads the tree and the recorded calls.
 */
#pragma once

// A window tree that behaves the way the desktop-layer rules rely on Windows
// behaving: Z order per parent (top first), SetParent placing a window on top
// of its new siblings, insert-after placement, visibility through every
// ancestor, GetAncestor giving the desktop window for top-level windows,
// client origins for MapWindowPoints, layered state, window classes and
// monitors. Scenario helpers build the shell's two layouts, and every call
// the rules treat as fallible can be told to fail.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows.h"

namespace korvane::testing {

using platform::Handle;
using platform::windows::DisplayDevice;
using platform::windows::FrameworkWindow;
using platform::windows::LayeredAttributes;
using platform::windows::MonitorInfo;
using platform::windows::Point;
using platform::windows::Rect;
using platform::windows::WindowClass;

inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsClipSiblings = 0x04000000;
// Two bits, WS_BORDER and WS_DLGFRAME, so a test for a caption has to compare the whole mask.
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExTopmost = 0x00000008;
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoRedirectionBitmap = 0x00200000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;

inline std::u16string wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

class FakeDesktop final : public platform::windows::Win32Desktop {
 public:
  // The desktop has a child list but no Window record. is_window() accepts it and alive() doesn't,
  // so methods either handle it before looking up a record or answer as for a dead window.
  static constexpr Handle kDesktopWindow = 0x10010;
  static constexpr Handle kModule = 0x140000000;

  struct Window {
    std::u16string class_name;
    Handle parent = kDesktopWindow;
    std::uint32_t style = 0;
    std::uint32_t extended_style = 0;
    std::uint32_t class_style = 0;
    Handle module = 0;
    Rect frame;          // in the parent's client coordinates
    std::int32_t border = 0;  // the client area lies this far inside the frame
    std::optional<LayeredAttributes> layered;
  };

  struct Monitor {
    MonitorInfo info;
    std::optional<DisplayDevice> device;
    std::uint32_t dpi_x = 96;
    std::uint32_t dpi_y = 96;
    bool info_fails = false;
    bool dpi_fails = false;
  };

  // Non-empty texts make the call fail with that text.
  struct Failures {
    std::string set_layered;
    std::string set_window_pos;
    std::string window_rect;
    std::string class_info;
    bool client_rect = false;
    bool layered_read = false;
    bool set_parent = false;
    bool enum_monitors = false;
    bool register_class = false;
  };

  // This member hides the namespace's fail() inside the class, which is why the methods spell out
  // korvane::fail.
  Failures fail;
  // Overrides GetWindow(GW_HWNDNEXT) for one window: sibling chains that loop.
  std::map<Handle, Handle> next_override;
  // The shell's answer to its prompt message, given the message's lParam.
  std::function<void(std::intptr_t)> on_prompt;
  struct Sent {
    Handle window;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    std::uint32_t flags;
    std::uint32_t timeout_ms;
  };
  std::vector<Sent> sent;
  std::vector<Monitor> monitors;
  int registrations = 0;
  std::uint32_t last_display_device_flags = 0;

  FakeDesktop() {
    order_[kDesktopWindow];
    screen_ = {0, 0, 1920, 1080};
  }

  // A new window on top of its siblings; parent 0 makes it top-level. A
  // registered class lends the window its class style and module.
  Handle create(std::string_view class_name, Handle parent = 0, std::uint32_t style = kWsVisible,
                std::uint32_t extended_style = 0, Rect frame = {0, 0, 100, 100}) {
    // Handles grow by 2 and are never reused, so one kept after destroy() stays dead: the first
    // window is 0x20020, the next 0x20022.
    Handle h = next_handle_;
    next_handle_ += 2;
    Window w;
    w.class_name = wide(class_name);
    w.parent = parent == 0 ? kDesktopWindow : parent;
    // WS_CHILD is added here for a window with a parent, but set_parent() leaves the bits alone,
    // so code that reparents has to change the style itself.
    w.style = style | (parent == 0 ? 0 : kWsChild);
    w.extended_style = extended_style;
    w.frame = frame;
    // The search is by name alone. If two modules registered the same name, the higher module
    // handle wins, because the map is sorted by module and later matches overwrite earlier ones.
    for (const auto& [key, cls] : classes_) {
      if (key.second == w.class_name) {
        w.class_style = cls.style;
        w.module = key.first;
      }
    }
    windows_[h] = w;
    order_[h];
    auto& siblings = order_[w.parent];
    siblings.insert(siblings.begin(), h);
    return h;
  }

  // DestroyWindow: the window and all its descendants go.
  void destroy(Handle h) {
    if (!windows_.count(h)) return;
    // Loops over a copy because each nested destroy() erases its window from this very list.
    // Children go first, as they still need the list to unlink themselves.
    for (Handle child : std::vector<Handle>(order_[h])) destroy(child);
    auto& siblings = order_[windows_[h].parent];
    siblings.erase(std::find(siblings.begin(), siblings.end(), h));
    order_.erase(h);
    windows_.erase(h);
  }

  void place_at_bottom(Handle h) {
    auto& siblings = order_[windows_.at(h).parent];
    siblings.erase(std::find(siblings.begin(), siblings.end(), h));
    siblings.push_back(h);
  }

  void place_below(Handle h, Handle above) {
    auto& siblings = order_[windows_.at(h).parent];
    // `above` must be another child of the same parent. It is searched for only after h is out,
    // because the erase shifts later entries: [a, h, b] with h placed below b goes through [a, b]
    // to [a, b, h].
    siblings.erase(std::find(siblings.begin(), siblings.end(), h));
    siblings.insert(std::find(siblings.begin(), siblings.end(), above) + 1, h);
  }

  Window& window(Handle h) { return windows_.at(h); }
  // The list is the live one, so it changes under a caller that creates, moves or destroys windows
  // while looping over it.
  const std::vector<Handle>& children(Handle parent) { return order_[parent == 0 ? kDesktopWindow : parent]; }
  bool alive(Handle h) const { return windows_.count(h) != 0; }

  void add_class(Handle module, std::string_view name, WindowClass cls) {
    classes_[{module, wide(name)}] = cls;
  }
  const WindowClass* registered(std::string_view name) const {
    for (const auto& [key, cls] : classes_)
      if (key.second == wide(name)) return &cls;
    return nullptr;
  }

  Handle add_monitor(Rect physical, std::string_view device, bool primary,
                     std::optional<std::pair<std::string, std::string>> id_and_name = std::nullopt,
                     std::uint32_t dpi = 96) {
    Monitor m;
    m.info.monitor = physical;
    m.info.work = physical;
    m.info.flags = primary ? 1 : 0;
    copy_into(m.info.device, device);
    if (id_and_name) {
      DisplayDevice d;
      copy_into(d.device_id, id_and_name->first);
      copy_into(d.device_string, id_and_name->second);
      m.device = d;
    }
    m.dpi_x = dpi;
    m.dpi_y = dpi;
    monitors.push_back(m);
    // A handle is the first monitor's plus the index, so 0x50001, then 0x50002. Removing or
    // reordering entries of `monitors` changes what handles already given out mean.
    return kFirstMonitor + monitors.size() - 1;
  }

  // --- Win32Desktop -------------------------------------------------------

  Handle find_window(std::u16string_view class_name) override {
    return find_window_ex(0, 0, class_name);
  }

  // Starts just below child_after and walks down the Z order, so feeding each result back in
  // visits the siblings of one class in turn. An unknown child_after finds nothing rather than
  // starting from the top.
  Handle find_window_ex(Handle parent, Handle child_after, std::u16string_view class_name) override {
    Handle p = parent == 0 ? kDesktopWindow : parent;
    if (!is_window(p)) return 0;
    const auto& list = order_[p];
    auto it = list.begin();
    if (child_after != 0) {
      it = std::find(list.begin(), list.end(), child_after);
      if (it == list.end()) return 0;
      ++it;
    }
    for (; it != list.end(); ++it)
      if (windows_.at(*it).class_name == class_name) return *it;
    return 0;
  }

  void enum_windows(const std::function<bool(Handle)>& visit) override {
    // The visitor may destroy, create or restack windows, so the loop runs on a copy: windows
    // destroyed meanwhile are skipped and new ones are not visited.
    for (Handle h : std::vector<Handle>(order_[kDesktopWindow]))
      if (alive(h) && !visit(h)) return;
  }

  Handle top_window(Handle parent) override {
    Handle p = parent == 0 ? kDesktopWindow : parent;
    if (!is_window(p) || order_[p].empty()) return 0;
    return order_[p].front();
  }

  Handle next_window(Handle h) override {
    // The override comes before the liveness check, so it answers for a dead window too. Pointing
    // two windows at each other gives a chain that never ends.
    if (auto it = next_override.find(h); it != next_override.end()) return it->second;
    if (!alive(h)) return 0;
    const auto& list = order_[windows_.at(h).parent];
    auto it = std::find(list.begin(), list.end(), h);
    return ++it == list.end() ? 0 : *it;
  }

  // A top-level window's parent is kDesktopWindow, never 0; 0 is left for the desktop itself and
  // dead handles.
  Handle parent_of(Handle h) override { return alive(h) ? windows_.at(h).parent : 0; }
  bool is_window(Handle h) override { return h == kDesktopWindow || alive(h); }

  bool is_window_visible(Handle h) override {
    // Climbs to the desktop, so one hidden ancestor hides the window whatever its own style says.
    // The desktop itself takes no step and counts as visible.
    for (Handle cur = h; cur != kDesktopWindow; cur = windows_.at(cur).parent) {
      if (!alive(cur) || (windows_.at(cur).style & kWsVisible) == 0) return false;
    }
    return true;
  }

  int class_name(Handle h, std::span<char16_t> buffer) override {
    if (buffer.empty()) return 0;
    std::u16string name = h == kDesktopWindow ? u"#32769" : alive(h) ? windows_.at(h).class_name : u"";
    if (name.empty()) return 0;
    // One slot is kept for the terminator, which the result doesn't count: "WorkerW" in a buffer
    // of 4 gives "Wor" and 3.
    std::size_t n = std::min(name.size(), buffer.size() - 1);
    std::copy_n(name.begin(), n, buffer.begin());
    buffer[n] = u'\0';
    return static_cast<int>(n);
  }

  std::uint32_t style(Handle h) override { return alive(h) ? windows_.at(h).style : 0; }
  void set_style(Handle h, std::uint32_t value) override {
    if (alive(h)) windows_.at(h).style = value;
  }
  std::uint32_t extended_style(Handle h) override { return alive(h) ? windows_.at(h).extended_style : 0; }
  void set_extended_style(Handle h, std::uint32_t value) override {
    if (alive(h)) windows_.at(h).extended_style = value;
  }
  std::uint32_t class_style(Handle h) override { return alive(h) ? windows_.at(h).class_style : 0; }
  Handle class_module(Handle h) override { return alive(h) ? windows_.at(h).module : 0; }

  Result<void> set_layered_attributes(Handle h, std::uint32_t, std::uint8_t alpha,
                                      std::uint32_t flags) override {
    if (!fail.set_layered.empty()) return korvane::fail(fail.set_layered);
    if (!alive(h)) return korvane::fail(kInvalidHandle);
    // The layered bit has to be set before the attributes, as on Windows; in the other order the
    // call fails and stores nothing.
    if ((windows_.at(h).extended_style & kWsExLayered) == 0) return korvane::fail("The parameter is incorrect.");
    windows_.at(h).layered = LayeredAttributes{alpha, flags};
    return success();
  }

  LayeredAttributes layered_attributes(Handle h) override {
    // Stored attributes count only while the layered bit is set. An injected failure, a dead
    // window and attributes that were never set all look the same to the caller.
    if (fail.layered_read || !alive(h) || !windows_.at(h).layered ||
        (windows_.at(h).extended_style & kWsExLayered) == 0)
      return {};
    return *windows_.at(h).layered;
  }

  // The frame's numbers are kept and now count from the new parent's client area: a frame with
  // left 100 moved under a Progman at -1280 lands at screen x -1180. A refused move reports
  // nothing, so callers have to ask parent_of().
  void set_parent(Handle h, Handle parent) override {
    Handle p = parent == 0 ? kDesktopWindow : parent;
    if (fail.set_parent || !alive(h) || !is_window(p)) return;
    auto& old = order_[windows_.at(h).parent];
    old.erase(std::find(old.begin(), old.end(), h));
    windows_.at(h).parent = p;
    order_[p].insert(order_[p].begin(), h);
  }

  Result<void> set_window_pos(Handle h, Handle insert_after, std::int32_t x, std::int32_t y,
                              std::int32_t width, std::int32_t height, std::uint32_t flags) override {
    if (!fail.set_window_pos.empty()) return korvane::fail(fail.set_window_pos);
    if (!alive(h)) return korvane::fail(kInvalidHandle);
    Window& w = windows_.at(h);
    if ((flags & 0x0004) == 0) {  // SWP_NOZORDER
      auto& siblings = order_[w.parent];
      // Checked before anything changes, so a bad handle leaves place, frame and visibility as
      // they were. 0 means the top; other special values such as HWND_BOTTOM have no meaning here
      // and fail.
      if (insert_after != 0 && insert_after != h &&
          std::find(siblings.begin(), siblings.end(), insert_after) == siblings.end())
        return korvane::fail(kInvalidHandle);
      // A window placed after itself keeps its place. Without this check the search below would
      // look for h just after it was taken out.
      if (insert_after != h) {
        siblings.erase(std::find(siblings.begin(), siblings.end(), h));
        auto at = insert_after == 0 ? siblings.begin()
                                    : std::find(siblings.begin(), siblings.end(), insert_after) + 1;
        siblings.insert(at, h);
      }
    }
    if ((flags & 0x0002) == 0) {  // SWP_NOMOVE
      // Moves first and keeps the size; the next step resizes from the new corner. {100, 100, 900,
      // 700} moved to (-1280, 0) is {-1280, 0, -480, 600}, and a size of 1920 by 1080 then makes
      // it {-1280, 0, 640, 1080}.
      w.frame = {x, y, x + (w.frame.right - w.frame.left), y + (w.frame.bottom - w.frame.top)};
    }
    if ((flags & 0x0001) == 0) {  // SWP_NOSIZE
      w.frame.right = w.frame.left + width;
      w.frame.bottom = w.frame.top + height;
    }
    if (flags & 0x0040) w.style |= kWsVisible;   // SWP_SHOWWINDOW
    // Hiding comes after showing, so with both flags the window ends hidden.
    if (flags & 0x0080) w.style &= ~kWsVisible;  // SWP_HIDEWINDOW
    return success();
  }

  void map_window_points(Handle from, Handle to, std::span<Point> points) override {
    // Both origins are screen positions, so their difference converts between the client areas.
    // From the screen (0) to a borderless Progman at -1280, point (0, 0) becomes (1280, 0).
    Point a = client_origin(from);
    Point b = client_origin(to);
    for (Point& p : points) {
      p.x += a.x - b.x;
      p.y += a.y - b.y;
    }
  }

  Result<Rect> window_rect(Handle h) override {
    if (!fail.window_rect.empty()) return korvane::fail(fail.window_rect);
    if (h == kDesktopWindow) return screen_;
    if (!alive(h)) return korvane::fail(kInvalidHandle);
    const Window& w = windows_.at(h);
    Point o = client_origin(w.parent);
    return Rect{o.x + w.frame.left, o.y + w.frame.top, o.x + w.frame.right, o.y + w.frame.bottom};
  }

  std::optional<Rect> client_rect(Handle h) override {
    if (fail.client_rect) return std::nullopt;
    if (h == kDesktopWindow) return Rect{0, 0, screen_.right - screen_.left, screen_.bottom - screen_.top};
    if (!alive(h)) return std::nullopt;
    const Window& w = windows_.at(h);
    // The border comes off both sides: a frame 100 wide with border 8 leaves 84. A frame thinner
    // than its borders gives 0, not a negative size.
    return Rect{0, 0, std::max(0, w.frame.right - w.frame.left - 2 * w.border),
                std::max(0, w.frame.bottom - w.frame.top - 2 * w.border)};
  }

  void send_message_timeout(Handle h, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam, std::uint32_t flags,
                            std::uint32_t timeout_ms) override {
    // Recorded before the hook runs, and even for a dead window. The hook runs whatever the
    // message number is and may change the tree.
    sent.push_back({h, message, wparam, lparam, flags, timeout_ms});
    if (on_prompt && alive(h)) on_prompt(lparam);
  }

  bool enum_display_monitors(const std::function<bool(Handle)>& visit) override {
    if (fail.enum_monitors) return false;
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (!visit(kFirstMonitor + i)) break;
    return true;
  }

  std::optional<MonitorInfo> monitor_info(Handle monitor) override {
    const Monitor* m = find_monitor(monitor);
    if (!m || m->info_fails) return std::nullopt;
    return m->info;
  }

  std::optional<DisplayDevice> display_device(std::u16string_view device, std::uint32_t index,
                                              std::uint32_t flags) override {
    last_display_device_flags = flags;
    if (index != 0) return std::nullopt;
    for (const Monitor& m : monitors) {
      // Reads the stored name up to its first NUL. A monitor added without id and name is found
      // here but has no device to return.
      std::u16string_view name(m.info.device.data());
      if (name == device) return m.device;
    }
    return std::nullopt;
  }

  void monitor_dpi(Handle monitor, std::uint32_t& x, std::uint32_t& y) override {
    const Monitor* m = find_monitor(monitor);
    // On failure x and y keep what the caller put in, so a default set beforehand survives.
    if (!m || m->dpi_fails) return;
    x = m->dpi_x;
    y = m->dpi_y;
  }

  Result<WindowClass> class_info(Handle module, std::u16string_view name) override {
    if (!fail.class_info.empty()) return korvane::fail(fail.class_info);
    auto it = classes_.find({module, std::u16string(name)});
    if (it == classes_.end()) return korvane::fail("Class does not exist.");
    return it->second;
  }

  std::uint16_t register_class(const WindowClass& cls, std::u16string_view name) override {
    if (fail.register_class) return 0;
    auto key = std::make_pair(cls.instance, std::u16string(name));
    // A second registration of the same pair returns 0, as on Windows, and keeps the first entry.
    // Another module may reuse the name.
    if (classes_.count(key)) return 0;
    classes_[key] = cls;
    ++registrations;
    return static_cast<std::uint16_t>(0xC000 + registrations);
  }

 private:
  static constexpr Handle kFirstMonitor = 0x50001;
  static constexpr const char* kInvalidHandle = "Invalid window handle.";

  template <std::size_t N>
  static void copy_into(std::array<char16_t, N>& out, std::string_view text) {
    std::size_t n = std::min(text.size(), N);
    std::copy_n(text.begin(), n, out.begin());
  }

  const Monitor* find_monitor(Handle monitor) const {
    if (monitor < kFirstMonitor || monitor - kFirstMonitor >= monitors.size()) return nullptr;
    return &monitors[monitor - kFirstMonitor];
  }

  // Screen position of a window's client area; 0 and the desktop are the screen.
  Point client_origin(Handle h) const {
    // A dead handle counts as the screen too. Each level adds its frame corner and border: a
    // window at left 10 with border 8, under a borderless one at 100, gives 118.
    if (h == 0 || h == kDesktopWindow || !alive(h)) return {0, 0};
    const Window& w = windows_.at(h);
    Point o = client_origin(w.parent);
    return {o.x + w.frame.left + w.border, o.y + w.frame.top + w.border};
  }

  Handle next_handle_ = 0x20020;
  Rect screen_;
  std::map<Handle, Window> windows_;
  // Each window created stands once in its parent's list. The methods that unlink a window erase
  // at the found position without checking it, so they depend on this.
  std::map<Handle, std::vector<Handle>> order_;  // children, top of the Z order first
  std::map<std::pair<Handle, std::u16string>, WindowClass> classes_;
};

// A framework window as the desktop code sees it: a native handle and the
// switch to ignore cursor events, either of which can be told to fail.
class FakeFrameworkWindow final : public FrameworkWindow {
 public:
  FakeFrameworkWindow(FakeDesktop& desktop, Handle handle) : desktop_(desktop), handle_(handle) {}

  std::string handle_error;
  std::string cursor_error;

  Handle handle() const { return handle_; }

  Result<Handle> native_handle() override {
    if (!handle_error.empty()) return fail(handle_error);
    return handle_;
  }

  Result<void> ignore_cursor_events() override {
    if (!cursor_error.empty()) return fail(cursor_error);
    auto& w = desktop_.window(handle_);
    // Only style bits are set. Until set_layered_attributes() is called, reading the attributes
    // still gives the defaults.
    w.extended_style |= kWsExTransparent | kWsExLayered;
    return success();
  }

 private:
  FakeDesktop& desktop_;
  Handle handle_;
};

// The shell's windows in the raised layout: Progman over the whole virtual
// screen holding the layered icons view on top of its WorkerW child.
struct RaisedShell {
  Handle progman = 0;
  Handle icons = 0;
  Handle worker = 0;
};

// The classic layout: a top-level WorkerW holds the icons view, the legacy
// WorkerW that takes the wallpaper lies below it, Progman at the bottom.
struct ClassicShell {
  Handle progman = 0;
  Handle icons_host = 0;
  Handle icons = 0;
  Handle worker = 0;
};

inline constexpr Rect kVirtualScreen{-1280, 0, 1920, 1080};

inline RaisedShell build_raised(FakeDesktop& d) {
  RaisedShell s;
  s.progman = d.create("Progman", 0, kWsVisible, 0, kVirtualScreen);
  d.place_at_bottom(s.progman);
  // Children are placed in Progman's client coordinates, so the area starts at 0 rather than -1280
  // and is 1920 + 1280 = 3200 wide.
  Rect client{0, 0, kVirtualScreen.right - kVirtualScreen.left, kVirtualScreen.bottom};
  s.worker = d.create("WorkerW", s.progman, kWsVisible, 0, client);
  // Created last so that it comes out above the WorkerW; swapping the two calls would reverse the
  // layout.
  s.icons = d.create("SHELLDLL_DefView", s.progman, kWsVisible, kWsExLayered, client);
  return s;
}

inline ClassicShell build_classic(FakeDesktop& d) {
  ClassicShell s;
  s.progman = d.create("Progman", 0, kWsVisible, 0, kVirtualScreen);
  s.worker = d.create("WorkerW", 0, kWsVisible, 0, kVirtualScreen);
  s.icons_host = d.create("WorkerW", 0, kWsVisible, 0, kVirtualScreen);
  Rect client{0, 0, kVirtualScreen.right - kVirtualScreen.left, kVirtualScreen.bottom};
  s.icons = d.create("SHELLDLL_DefView", s.icons_host, kWsVisible, 0, client);
  // The order of these calls matters: [icons_host, worker, progman] becomes [icons_host, progman,
  // worker], then [icons_host, worker, progman] again. They also take both windows below those a
  // test created earlier.
  d.place_at_bottom(s.worker);
  d.place_at_bottom(s.progman);
  return s;
}

// What the framework does for a wallpaper window: a hidden top-level popup
// of the wallpaper class with the extended styles a web view window carries.
inline Handle create_framework_window(FakeDesktop& d, std::string_view class_name) {
  // The topmost bit is only stored. The window tops the list because it is new, and a later
  // top-level create() goes above it.
  return d.create(class_name, 0, kWsPopup | kWsClipSiblings | kWsCaption,
                  kWsExAppWindow | kWsExNoRedirectionBitmap | kWsExTopmost, {100, 100, 900, 700});
}

}  // namespace korvane::testing

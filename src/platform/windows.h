#pragma once

// The Windows desktop integration: displays, the wallpaper window class, the
// desktop layer and its diagnostics. Every Windows call goes through the
// Win32Desktop seam, so the rules here run against a fake window tree on any
// platform and against the real one in the Windows build. All of it runs on
// the UI thread; nothing about the shell's windows is cached between calls.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display_info.h"
#include "json.h"
#include "platform/desktop_layer.h"
#include "result.h"

namespace korvane::platform::windows {

using desktop_layer::LayerPlan;
using desktop_layer::ShellFacts;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What GetLayeredWindowAttributes gave: no alpha when the call failed; the
// flags as they stand (0 when the call did not write them).
struct LayeredAttributes {
  std::optional<std::uint8_t> alpha;
  std::uint32_t flags = 0;
};

// MONITORINFOEXW, physical pixels.
struct MonitorInfo {
  Rect monitor;
  Rect work;
  std::uint32_t flags = 0;
  std::array<char16_t, 32> device{};
};

// The two strings of DISPLAY_DEVICEW the host reads.
struct DisplayDevice {
  std::array<char16_t, 128> device_id{};      // the device interface name
  std::array<char16_t, 128> device_string{};  // the monitor's description
};

// WNDCLASSEXW without its size and name; pointers kept as integers so the
// class can be copied field for field.
struct WindowClass {
  std::uint32_t style = 0;
  std::uintptr_t procedure = 0;
  std::int32_t class_extra = 0;
  std::int32_t window_extra = 0;
  Handle instance = 0;
  Handle icon = 0;
  Handle cursor = 0;
  Handle background = 0;
  std::uintptr_t menu_name = 0;
  Handle small_icon = 0;
};

// The Windows API calls this module makes, one method each, with Win32's own
// meaning of arguments and failures. A handle of 0 passed as a parent means
// the screen (the top-level windows); as `insert_after` it means HWND_TOP.
// Calls that give "the Windows error's own text" answer with Result; calls
// whose failure the rules ignore or fold into a value answer plainly.
class Win32Desktop {
 public:
  virtual ~Win32Desktop() = default;

  // Window tree
  virtual Handle find_window(std::u16string_view class_name) = 0;  // FindWindowW
  virtual Handle find_window_ex(Handle parent, Handle child_after,
                                std::u16string_view class_name) = 0;  // FindWindowExW
  // EnumWindows: top-level windows, top of the Z order first, until `visit` says stop.
  virtual void enum_windows(const std::function<bool(Handle)>& visit) = 0;
  virtual Handle top_window(Handle parent) = 0;    // GetTopWindow
  virtual Handle next_window(Handle window) = 0;   // GetWindow(GW_HWNDNEXT)
  virtual Handle parent_of(Handle window) = 0;     // GetAncestor(GA_PARENT); the desktop window for top-level ones
  virtual bool is_window(Handle window) = 0;
  virtual bool is_window_visible(Handle window) = 0;
  virtual int class_name(Handle window, std::span<char16_t> buffer) = 0;  // GetClassNameW

  // Styles (GetWindowLongPtrW / SetWindowLongPtrW, GetClassLongPtrW), as 32-bit words
  virtual std::uint32_t style(Handle window) = 0;
  virtual void set_style(Handle window, std::uint32_t style) = 0;
  virtual std::uint32_t extended_style(Handle window) = 0;
  virtual void set_extended_style(Handle window, std::uint32_t extended_style) = 0;
  virtual std::uint32_t class_style(Handle window) = 0;   // GCL_STYLE
  virtual Handle class_module(Handle window) = 0;         // GCLP_HMODULE

  // Layered windows
  virtual Result<void> set_layered_attributes(Handle window, std::uint32_t colour_key,
                                              std::uint8_t alpha, std::uint32_t flags) = 0;
  virtual LayeredAttributes layered_attributes(Handle window) = 0;

  // Placement
  virtual void set_parent(Handle window, Handle parent) = 0;  // result ignored by design
  virtual Result<void> set_window_pos(Handle window, Handle insert_after, std::int32_t x,
                                      std::int32_t y, std::int32_t width, std::int32_t height,
                                      std::uint32_t flags) = 0;
  virtual void map_window_points(Handle from, Handle to, std::span<Point> points) = 0;
  virtual Result<Rect> window_rect(Handle window) = 0;  // screen coordinates
  virtual std::optional<Rect> client_rect(Handle window) = 0;

  // Messages to other processes' windows; the result is never needed.
  virtual void send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam, std::uint32_t flags,
                                    std::uint32_t timeout_ms) = 0;

  // Monitors
  // EnumDisplayMonitors over the whole virtual screen; false when it reports failure.
  virtual bool enum_display_monitors(const std::function<bool(Handle)>& visit) = 0;
  virtual std::optional<MonitorInfo> monitor_info(Handle monitor) = 0;  // GetMonitorInfoW
  virtual std::optional<DisplayDevice> display_device(std::u16string_view device,
                                                      std::uint32_t index,
                                                      std::uint32_t flags) = 0;  // EnumDisplayDevicesW
  // GetDpiForMonitor(MDT_EFFECTIVE_DPI); leaves x and y alone when it fails.
  virtual void monitor_dpi(Handle monitor, std::uint32_t& x, std::uint32_t& y) = 0;

  // Window classes
  virtual Result<WindowClass> class_info(Handle module, std::u16string_view class_name) = 0;
  virtual std::uint16_t register_class(const WindowClass& window_class,
                                       std::u16string_view class_name) = 0;  // 0 on failure
};

// The Windows API itself behind the seam. Defined only in the Windows build.
Win32Desktop& system_desktop();

// What this module needs of a framework window: its native handle and its
// switch to ignore cursor events. Both fail with the framework's own text.
class FrameworkWindow {
 public:
  virtual ~FrameworkWindow() = default;
  virtual Result<Handle> native_handle() = 0;
  virtual Result<void> ignore_cursor_events() = 0;
};

// The top-level search's result: both set or neither.
struct LegacyShell {
  Handle icons = 0;
  Handle background = 0;
};

// --- Desktop layer ---------------------------------------------------------

Result<ShellFacts> shell_facts(Win32Desktop& desktop);
// One step of the top-level search; true to go on with the next window.
bool find_worker(Win32Desktop& desktop, Handle top_level, LegacyShell& shell);
Result<LayerPlan> current_layer(Win32Desktop& desktop);
// Prompts the shell to build its WorkerW windows, then probes.
Result<LayerPlan> desktop_parent(Win32Desktop& desktop);
Result<Handle> hwnd(FrameworkWindow& window);
Result<void> attach(Win32Desktop& desktop, FrameworkWindow& window,
                    const model::DisplayInfo& display);
bool healthy(Win32Desktop& desktop, FrameworkWindow& window);
LayeredAttributes layered_attributes(Win32Desktop& desktop, Handle window);
// The children of `parent` (0: the top-level windows), top first, at most 512,
// ending at the first window seen twice.
std::vector<Handle> window_order(Win32Desktop& desktop, Handle parent);
bool correct_order(Win32Desktop& desktop, Handle window, const LayerPlan& plan);
Result<void> reveal(Win32Desktop& desktop, FrameworkWindow& window);
// Why the window is not visibly presented; none when it is.
std::optional<std::string> presentation_error(Win32Desktop& desktop, FrameworkWindow& window);
bool inside_parent(Win32Desktop& desktop, Handle window, Handle parent);

// --- Displays and the wallpaper window class -------------------------------

inline constexpr const char* kWallpaperClass = "VantrelWallpaperLayer";

Result<std::vector<model::DisplayInfo>> displays(Win32Desktop& desktop);
// One monitor of the enumeration; always goes on.
bool collect_monitor(Win32Desktop& desktop, Handle monitor,
                     std::vector<model::DisplayInfo>& list);
// Registers "VantrelWallpaperLayer" once per process as a copy of the
// control window's class, so wallpaper windows share its window procedure.
// `control` is null while the control window does not exist.
Result<std::string> wallpaper_class(Win32Desktop& desktop, FrameworkWindow* control);
std::string window_class(Win32Desktop& desktop, Handle window);
// UTF-16 up to the first NUL (or the whole buffer), as UTF-8; every invalid
// unit becomes U+FFFD.
std::string wide_string(std::span<const char16_t> buffer);

// --- Diagnostics -----------------------------------------------------------

// Every test of the desktop layer for one wallpaper window, one key each.
Result<json::Json> diagnostic(Win32Desktop& desktop, FrameworkWindow& window);
// The shell's desktop windows as one probe saw them.
json::Json desktop_diagnostic(Win32Desktop& desktop);

}  // namespace korvane::platform::windows

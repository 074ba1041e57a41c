// The Windows API behind the Win32Desktop seam: one call per method, with
// failures turned into the Windows error's own text where the rules want it.

#include <windows.h>

#include <string>

#include "platform/windows.h"

namespace korvane::platform::windows {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(WNDCLASSEXW) == 80);

HWND to_hwnd(Handle h) { return reinterpret_cast<HWND>(h); }
Handle of(const void* h) { return reinterpret_cast<Handle>(h); }

// A NUL-terminated copy: the views we get need not end in NUL.
std::wstring wide_z(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::string error_text(DWORD code, const char* call) {
  if (code == ERROR_SUCCESS) return std::string(call) + " failed";
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return std::string(call) + " failed with Windows error " + std::to_string(code);
  }
  std::u16string units(buffer, buffer + length);
  LocalFree(buffer);
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' '))
    units.pop_back();
  return wide_string(units);
}

std::string last_error_text(const char* call) { return error_text(GetLastError(), call); }

BOOL CALLBACK visit_window(HWND window, LPARAM data) {
  auto& visit = *reinterpret_cast<const std::function<bool(Handle)>*>(data);
  return visit(of(window)) ? TRUE : FALSE;
}

BOOL CALLBACK visit_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& visit = *reinterpret_cast<const std::function<bool(Handle)>*>(data);
  return visit(of(monitor)) ? TRUE : FALSE;
}

Rect rect_of(const RECT& r) {
  return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
          static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
}

template <std::size_t N>
void copy_units(std::array<char16_t, N>& out, const WCHAR (&in)[N]) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char16_t>(in[i]);
}

// GetDpiForMonitor lives in shcore.dll, which is looked up at run time so a
// system without it still starts, at a scale factor of 1.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

GetDpiForMonitorFn dpi_function() {
  static GetDpiForMonitorFn fn = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore == nullptr) return GetDpiForMonitorFn{nullptr};
    return reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  return fn;
}

class SystemDesktop final : public Win32Desktop {
 public:
  Handle find_window(std::u16string_view class_name) override {
    return of(FindWindowW(wide_z(class_name).c_str(), nullptr));
  }

  Handle find_window_ex(Handle parent, Handle child_after, std::u16string_view class_name) override {
    return of(FindWindowExW(to_hwnd(parent), to_hwnd(child_after), wide_z(class_name).c_str(), nullptr));
  }

  void enum_windows(const std::function<bool(Handle)>& visit) override {
    EnumWindows(visit_window, reinterpret_cast<LPARAM>(&visit));
  }

  Handle top_window(Handle parent) override { return of(GetTopWindow(to_hwnd(parent))); }
  Handle next_window(Handle window) override { return of(GetWindow(to_hwnd(window), GW_HWNDNEXT)); }
  Handle parent_of(Handle window) override { return of(GetAncestor(to_hwnd(window), GA_PARENT)); }
  bool is_window(Handle window) override { return IsWindow(to_hwnd(window)) != FALSE; }
  bool is_window_visible(Handle window) override { return IsWindowVisible(to_hwnd(window)) != FALSE; }

  int class_name(Handle window, std::span<char16_t> buffer) override {
    return GetClassNameW(to_hwnd(window), reinterpret_cast<LPWSTR>(buffer.data()),
                         static_cast<int>(buffer.size()));
  }

  // Style words are 32-bit; GetWindowLongPtrW hands them out sign-extended.
  std::uint32_t style(Handle window) override {
    return static_cast<std::uint32_t>(GetWindowLongPtrW(to_hwnd(window), GWL_STYLE));
  }
  void set_style(Handle window, std::uint32_t value) override {
    SetWindowLongPtrW(to_hwnd(window), GWL_STYLE, static_cast<LONG>(value));
  }
  std::uint32_t extended_style(Handle window) override {
    return static_cast<std::uint32_t>(GetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE));
  }
  void set_extended_style(Handle window, std::uint32_t value) override {
    SetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE, static_cast<LONG>(value));
  }
  std::uint32_t class_style(Handle window) override {
    return static_cast<std::uint32_t>(GetClassLongPtrW(to_hwnd(window), GCL_STYLE));
  }
  Handle class_module(Handle window) override {
    return static_cast<Handle>(GetClassLongPtrW(to_hwnd(window), GCLP_HMODULE));
  }

  Result<void> set_layered_attributes(Handle window, std::uint32_t colour_key, std::uint8_t alpha,
                                      std::uint32_t flags) override {
    SetLastError(ERROR_SUCCESS);
    if (!SetLayeredWindowAttributes(to_hwnd(window), colour_key, alpha, flags))
      return fail(last_error_text("SetLayeredWindowAttributes"));
    return success();
  }

  LayeredAttributes layered_attributes(Handle window) override {
    BYTE alpha = 0;
    DWORD flags = 0;
    LayeredAttributes out;
    if (GetLayeredWindowAttributes(to_hwnd(window), nullptr, &alpha, &flags)) out.alpha = alpha;
    out.flags = flags;
    return out;
  }

  void set_parent(Handle window, Handle parent) override { SetParent(to_hwnd(window), to_hwnd(parent)); }

  Result<void> set_window_pos(Handle window, Handle insert_after, std::int32_t x, std::int32_t y,
                              std::int32_t width, std::int32_t height, std::uint32_t flags) override {
    SetLastError(ERROR_SUCCESS);
    if (!SetWindowPos(to_hwnd(window), to_hwnd(insert_after), x, y, width, height, flags))
      return fail(last_error_text("SetWindowPos"));
    return success();
  }

  void map_window_points(Handle from, Handle to, std::span<Point> points) override {
    std::vector<POINT> native(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) native[i] = {points[i].x, points[i].y};
    MapWindowPoints(to_hwnd(from), to_hwnd(to), native.data(), static_cast<UINT>(native.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i] = {static_cast<std::int32_t>(native[i].x), static_cast<std::int32_t>(native[i].y)};
  }

  Result<Rect> window_rect(Handle window) override {
    RECT r{};
    SetLastError(ERROR_SUCCESS);
    if (!GetWindowRect(to_hwnd(window), &r)) return fail(last_error_text("GetWindowRect"));
    return rect_of(r);
  }

  std::optional<Rect> client_rect(Handle window) override {
    RECT r{};
    if (!GetClientRect(to_hwnd(window), &r)) return std::nullopt;
    return rect_of(r);
  }

  void send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam, std::uint32_t flags,
                            std::uint32_t timeout_ms) override {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(to_hwnd(window), message, wparam, lparam, flags, timeout_ms, &result);
  }

  bool enum_display_monitors(const std::function<bool(Handle)>& visit) override {
    return EnumDisplayMonitors(nullptr, nullptr, visit_monitor, reinterpret_cast<LPARAM>(&visit)) != FALSE;
  }

  std::optional<MonitorInfo> monitor_info(Handle monitor) override {
    MONITORINFOEXW native{};
    native.cbSize = sizeof(native);
    if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &native)) return std::nullopt;
    MonitorInfo out;
    out.monitor = rect_of(native.rcMonitor);
    out.work = rect_of(native.rcWork);
    out.flags = native.dwFlags;
    copy_units(out.device, native.szDevice);
    return out;
  }

  std::optional<DisplayDevice> display_device(std::u16string_view device, std::uint32_t index,
                                              std::uint32_t flags) override {
    DISPLAY_DEVICEW native{};
    native.cb = sizeof(native);
    if (!EnumDisplayDevicesW(wide_z(device).c_str(), index, &native, flags)) return std::nullopt;
    DisplayDevice out;
    copy_units(out.device_id, native.DeviceID);
    copy_units(out.device_string, native.DeviceString);
    return out;
  }

  void monitor_dpi(Handle monitor, std::uint32_t& x, std::uint32_t& y) override {
    auto fn = dpi_function();
    if (fn == nullptr) return;
    UINT read_x = x;
    UINT read_y = y;
    constexpr int kMdtEffectiveDpi = 0;
    if (SUCCEEDED(fn(reinterpret_cast<HMONITOR>(monitor), kMdtEffectiveDpi, &read_x, &read_y))) {
      x = read_x;
      y = read_y;
    }
  }

  Result<WindowClass> class_info(Handle module, std::u16string_view class_name) override {
    WNDCLASSEXW native{};
    native.cbSize = sizeof(native);
    SetLastError(ERROR_SUCCESS);
    if (!GetClassInfoExW(reinterpret_cast<HINSTANCE>(module), wide_z(class_name).c_str(), &native))
      return fail(last_error_text("GetClassInfoExW"));
    WindowClass out;
    out.style = native.style;
    out.procedure = reinterpret_cast<std::uintptr_t>(native.lpfnWndProc);
    out.class_extra = native.cbClsExtra;
    out.window_extra = native.cbWndExtra;
    out.instance = of(native.hInstance);
    out.icon = of(native.hIcon);
    out.cursor = of(native.hCursor);
    out.background = of(native.hbrBackground);
    out.menu_name = reinterpret_cast<std::uintptr_t>(native.lpszMenuName);
    out.small_icon = of(native.hIconSm);
    return out;
  }

  std::uint16_t register_class(const WindowClass& cls, std::u16string_view class_name) override {
    std::wstring name = wide_z(class_name);
    WNDCLASSEXW native{};
    native.cbSize = sizeof(native);
    native.style = cls.style;
    native.lpfnWndProc = reinterpret_cast<WNDPROC>(cls.procedure);
    native.cbClsExtra = cls.class_extra;
    native.cbWndExtra = cls.window_extra;
    native.hInstance = reinterpret_cast<HINSTANCE>(cls.instance);
    native.hIcon = reinterpret_cast<HICON>(cls.icon);
    native.hCursor = reinterpret_cast<HCURSOR>(cls.cursor);
    native.hbrBackground = reinterpret_cast<HBRUSH>(cls.background);
    native.lpszMenuName = reinterpret_cast<LPCWSTR>(cls.menu_name);
    native.lpszClassName = name.c_str();
    native.hIconSm = reinterpret_cast<HICON>(cls.small_icon);
    return RegisterClassExW(&native);
  }
};

}  // namespace

Win32Desktop& system_desktop() {
  static SystemDesktop desktop;
  return desktop;
}

}  // namespace korvane::platform::windows

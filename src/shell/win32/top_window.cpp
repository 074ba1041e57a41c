/*
 * Wraps one native window and its optional web view, turning window messages into view updates and
 * shell events. create() builds the window, ties it to the object through its user data, then
 * makes the view; from then on procedure() passes messages to handle(). Callers give and get
 * logical units, which are scaled by DPI / 96 to physical pixels. Once WM_NCDESTROY has cleared
 * window_, operations on the window fail with a message instead of using a dead handle.
 */
#include "shell/win32/top_window.h"

#include <cmath>

#include "shell/win32/system_text.h"

namespace korvane::shell::win32 {
namespace {

// GetDpiForWindow exists from Windows 10 1607 on; older systems and wine
// versions without it use the system's DPI.
UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up at run time, once, because a direct import would keep the program from starting
  // where user32.dll lacks the function.
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // A null window, which create() passes before it has one, gets the system's DPI.
  if (get && window) {
    if (UINT dpi = get(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

Result<void> register_class() {
  static bool registered = false;
  if (registered) return success();
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DefWindowProcW;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kTopWindowClass;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(last_error("RegisterClassExW"));
  registered = true;
  return success();
}

}  // namespace

TopWindow::TopWindow(const WindowSpec& spec, BackendEvents& events)
    : label_(spec.label), events_(events), focused_at_first_show_(spec.focused), min_size_(spec.min_size) {}

Result<std::shared_ptr<TopWindow>> TopWindow::create(const WindowSpec& spec, BackendEvents& events,
                                                     const WebViewFactory& web_views, WebViewSpec page) {
  TRY(register_class());
  std::shared_ptr<TopWindow> self(new TopWindow(spec, events));

  DWORD style = spec.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  DWORD extended = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (!spec.focusable) extended |= WS_EX_NOACTIVATE;

  const double scale = window_dpi(nullptr) / 96.0;
  // The spec's size is the client area, and AdjustWindowRectEx adds the frame around it. At 144
  // DPI the scale is 1.5, so 800 x 600 becomes 1200 x 900 before the frame. The left and top edges
  // can turn negative, hence the subtractions for width and height.
  RECT frame{0, 0, static_cast<LONG>(std::lround(spec.size.width * scale)),
             static_cast<LONG>(std::lround(spec.size.height * scale))};
  AdjustWindowRectEx(&frame, style, FALSE, extended);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = 0;
  int y = 0;
  if (spec.position) {
    x = static_cast<int>(std::lround(spec.position->x * scale));
    y = static_cast<int>(std::lround(spec.position->y * scale));
  } else {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred in the primary monitor's work area, which leaves out the taskbar: with work from 0
    // to 1920 and a width of 1200, x is 0 + 720 / 2 = 360.
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  }

  HWND window = CreateWindowExW(extended, kTopWindowClass, wide(spec.title).c_str(), style, x, y, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail(last_error("CreateWindowExW"));
  self->window_ = window;
  // The pointer is stored before the procedure that reads it is installed. Messages sent during
  // CreateWindowExW went to the class's DefWindowProcW, so handle() doesn't see them.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));

  if (web_views) {
    page.parent = window;
    page.label = spec.label;
    page.init_script = spec.init_script;
    page.throttle_when_hidden = spec.throttle_when_hidden;
    auto made = web_views(page);
    if (!made) {
      // This runs WM_NCDESTROY through handle(), which reports destroyed() and clears window_, so
      // the destructor of self doesn't destroy the window again.
      DestroyWindow(window);
      return fail(made.error());
    }
    self->view_ = std::move(made).value();
    RECT client{};
    GetClientRect(window, &client);
    // No WM_SIZE has reached the view yet, so its first size is set by hand.
    self->view_->resize(client.right - client.left, client.bottom - client.top);
  }
  if (spec.visible) TRY(self->show());
  return self;
}

// The view goes before its parent window. With the user data cleared, the messages DestroyWindow
// sends get default handling instead of reaching a half-destroyed object, and destroyed() is not
// reported on this path.
TopWindow::~TopWindow() {
  view_.reset();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
}

Result<void> TopWindow::alive_or_fail() const {
  if (!window_) return fail("The window " + label_ + " no longer exists");
  return success();
}

// At 120 DPI the factor is 1.25, so 100 becomes 125 and logical(125) gives 100 again. Starting
// from pixels, rounding can shift the value: 12 pixels are 10 logical units, which convert back to
// 13.
int TopWindow::physical(int value) const {
  return static_cast<int>(std::lround(value * (window_dpi(window_) / 96.0)));
}
int TopWindow::logical(int value) const {
  return static_cast<int>(std::lround(value / (window_dpi(window_) / 96.0)));
}

Result<void> TopWindow::show() {
  TRY(alive_or_fail());
  // The spec's focused flag counts for the first show only; later ones activate the window.
  const bool activate = !shown_once_ ? focused_at_first_show_ : true;
  ShowWindow(window_, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
  shown_once_ = true;
  if (view_) view_->set_visible(true);
  return success();
}

Result<void> TopWindow::hide() {
  TRY(alive_or_fail());
  ShowWindow(window_, SW_HIDE);
  if (view_) view_->set_visible(false);
  return success();
}

Result<void> TopWindow::focus() {
  TRY(alive_or_fail());
  // The system lets a process take the foreground only in some cases; the
  // window is raised and given the keyboard focus all the same.
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
  SetFocus(window_);
  return success();
}

Result<bool> TopWindow::is_visible() {
  TRY(alive_or_fail());
  return IsWindowVisible(window_) != FALSE;
}

Result<void> TopWindow::destroy() {
  TRY(alive_or_fail());
  // WM_NCDESTROY is handled before this call returns, so the shell may already have dropped its
  // reference. On success no member is touched afterwards.
  if (!DestroyWindow(window_)) return fail(last_error("DestroyWindow"));
  return success();
}

Result<void> TopWindow::run_script(const std::string& script) {
  TRY(alive_or_fail());
  if (!view_) return fail(kNoWebView);
  return view_->run_script(script);
}

Result<void> TopWindow::set_ignore_cursor_events(bool ignore) {
  TRY(alive_or_fail());
  LONG_PTR extended = GetWindowLongPtrW(window_, GWL_EXSTYLE);
  // WS_EX_TRANSPARENT passes clicks through only on a layered window.
  if (ignore) {
    extended |= WS_EX_TRANSPARENT | WS_EX_LAYERED;
  } else {
    // Only the click-through bit is cleared; the window stays layered and opaque.
    extended &= ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT);
  }
  // The call returns the previous style, and 0 can be a valid one. Clearing the error first makes
  // a nonzero error afterwards a sure sign of failure.
  SetLastError(0);
  if (!SetWindowLongPtrW(window_, GWL_EXSTYLE, extended) && GetLastError() != 0)
    return fail(last_error("SetWindowLongPtrW"));
  // A layered window is not shown until its attributes are set; alpha 255 makes it fully opaque.
  if (ignore) SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
  return success();
}

Result<std::uintptr_t> TopWindow::native_handle() {
  TRY(alive_or_fail());
  return reinterpret_cast<std::uintptr_t>(window_);
}

Result<Rect> TopWindow::geometry() {
  TRY(alive_or_fail());
  RECT r{};
  // Measures the whole window with its frame, as set_geometry() does, whereas the size given to
  // create() excludes the frame.
  if (!GetWindowRect(window_, &r)) return fail(last_error("GetWindowRect"));
  return Rect{logical(r.left), logical(r.top), logical(r.right - r.left), logical(r.bottom - r.top)};
}

Result<void> TopWindow::set_geometry(const Rect& rect) {
  TRY(alive_or_fail());
  if (!SetWindowPos(window_, nullptr, physical(rect.x), physical(rect.y), physical(rect.width),
                    physical(rect.height), SWP_NOZORDER | SWP_NOACTIVATE))
    return fail(last_error("SetWindowPos"));
  return success();
}

Result<double> TopWindow::scale_factor() {
  TRY(alive_or_fail());
  return window_dpi(window_) / 96.0;
}

LRESULT CALLBACK TopWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TopWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT TopWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // A copy, because WM_NCDESTROY clears window_ while DefWindowProcW still needs the handle.
  HWND window = window_;
  switch (message) {
    case WM_CLOSE:
      switch (events_.close_requested(label_)) {
        case BackendEvents::CloseAction::close:
          DestroyWindow(window);
          break;
        case BackendEvents::CloseAction::hide:
          (void)hide();
          break;
        case BackendEvents::CloseAction::keep:
          break;
      }
      // Default handling would destroy the window even for hide and keep, so WM_CLOSE ends here.
      return 0;
    case WM_SIZE:
      if (view_) view_->resize(LOWORD(lparam), HIWORD(lparam));
      break;
    case WM_GETMINMAXINFO:
      if (min_size_) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = physical(min_size_->width);
        limits->ptMinTrackSize.y = physical(min_size_->height);
        return 0;
      }
      break;
    case WM_NCDESTROY: {
      // The shell drops its reference when it hears of the end; this call
      // keeps the object until the message returns.
      auto keep = weak_from_this().lock();
      // The order matters: messages sent while the view is torn down no longer reach this object,
      // and alive() already answers false when the shell hears destroyed().
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      view_.reset();
      window_ = nullptr;
      events_.destroyed(label_);
      return DefWindowProcW(window, message, wparam, lparam);
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace korvane::shell::win32

/*
 * Puts an icon with a tooltip and a popup menu in the notification area and passes each menu
 * choice to a callback as an item id. NotifyTray::create makes the image, the menu and a hidden
 * window, then adds the icon. Messages to that window pass through procedure to handle: a right
 * click opens the menu, and the choice returns as WM_COMMAND. The window holds a plain pointer to
 * the object, so the destructor clears it before destroying the window.
 */
#include "shell/win32/tray.h"

#include <shellapi.h>

#include <cstring>

#include "shell/win32/system_text.h"

namespace korvane::shell::win32 {
namespace {

// The flag skips repeated calls and an existing class counts as success, so create may run more
// than once in a process. The class itself uses DefWindowProcW; create installs the real procedure
// on each window.
Result<void> register_class() {
  static bool registered = false;
  if (registered) return success();
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DefWindowProcW;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kTrayWindowClass;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(last_error("RegisterClassExW"));
  registered = true;
  return success();
}

}  // namespace

// The caller owns the returned icon and must release it with DestroyIcon; NotifyTray does so in
// its destructor.
Result<HICON> icon_from_rgba(const TrayImage& image) {
  // The copy loop below runs over the whole input, so a longer buffer would write past the bitmap.
  // A 16 by 16 image must bring exactly 16 * 16 * 4 = 1024 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return fail("The tray icon image does not match its size");
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (screen) ReleaseDC(nullptr, screen);
  if (!color) return fail(last_error("CreateDIBSection"));
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // Swaps red and blue to fit the masks above: opaque red 255, 0, 0, 255 is stored as 0, 0, 255,
    // 255, which reads as the little-endian value 0xFFFF0000.
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  // The alpha channel decides; the mask only has to exist.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>((image.width + 15) / 16 * 2) * image.height, 0);
  // CreateBitmap expects rows padded to 16 bits, hence the rounding above: a width of 20 gives (20
  // + 15) / 16 * 2 = 4 bytes per row.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, zeros.data());
  if (!mask) {
    DeleteObject(color);
    return fail(last_error("CreateBitmap"));
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // Read before the DeleteObject calls, which could replace it. The icon has its own copies of
  // both bitmaps, so they are released on success and failure alike.
  const DWORD error = GetLastError();
  DeleteObject(color);
  DeleteObject(mask);
  if (!icon) return fail(call_failed("CreateIconIndirect", error));
  return icon;
}

// An early return drops the shared_ptr, and the destructor then releases whatever handles were
// made so far.
Result<std::shared_ptr<NotifyTray>> NotifyTray::create(const TraySpec& spec) {
  TRY(register_class());
  std::shared_ptr<NotifyTray> tray(new NotifyTray());
  tray->icon_ = TRY(icon_from_rgba(spec.icon));
  tray->tooltip_ = wide(spec.tooltip);
  tray->on_item_ = spec.on_item;
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  tray->menu_ = CreatePopupMenu();
  if (!tray->menu_) return fail(last_error("CreatePopupMenu"));
  for (const TrayItem& item : spec.items) {
    // The id is stored before the size is read, so commands count from 1: the second item gets
    // command 2 and sits at ids_[1]. That leaves 0 free to mean "not found" in command_of.
    tray->ids_.push_back(item.id);
    const auto command = static_cast<UINT_PTR>(tray->ids_.size());
    if (!AppendMenuW(tray->menu_, MF_STRING, command, wide(item.label).c_str()))
      return fail(last_error("AppendMenuW"));
  }

  // Never shown; a tool window keeps it off the taskbar and the task switcher.
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, tray->tooltip_.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tray->window_) return fail(last_error("CreateWindowExW"));
  // The pointer goes in before the procedure is switched, so procedure finds the object from its
  // first message on. Messages sent during CreateWindowExW still go to DefWindowProcW.
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  SetWindowLongPtrW(tray->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  TRY(tray->add_icon());
  return tray;
}

NotifyTray::~NotifyTray() {
  if (window_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    // The shell finds the icon by window and id, so it is removed while the window still exists.
    Shell_NotifyIconW(NIM_DELETE, &data);
    // DestroyWindow sends further messages; with the pointer cleared, procedure hands them to
    // DefWindowProcW instead of an object being destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // The popup menu is not attached to the window, so DestroyWindow does not free it.
  if (menu_) DestroyMenu(menu_);
  if (icon_) DestroyIcon(icon_);
}

Result<void> NotifyTray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = icon_;
  // Copies at most one character less than the array holds; the zeroed structure supplies the
  // terminator, and a longer tooltip is cut.
  wcsncpy(data.szTip, tooltip_.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("Could not add the tray icon to the notification area");
  return success();
}

// With duplicate ids the first match wins, so a later item of the same id cannot be relabelled or
// read by id.
UINT NotifyTray::command_of(const std::string& id) const {
  for (std::size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == id) return static_cast<UINT>(i + 1);
  return 0;
}

Result<void> NotifyTray::set_label(const std::string& id, const std::string& label) {
  const UINT command = command_of(id);
  if (command == 0) return fail("The tray menu has no item " + id);
  // The command is passed twice: first to find the item, then as its new id, so the mapping to
  // ids_ stays intact.
  if (!ModifyMenuW(menu_, command, MF_BYCOMMAND | MF_STRING, command, wide(label).c_str()))
    return fail(last_error("ModifyMenuW"));
  return success();
}

Result<std::string> NotifyTray::label(const std::string& id) {
  const UINT command = command_of(id);
  if (command == 0) return fail("The tray menu has no item " + id);
  // With no buffer the call gives the length without the terminator. For "Quit" that is 4, so the
  // buffer holds 5 and is cut back to 4 afterwards.
  const int length = GetMenuStringW(menu_, command, nullptr, 0, MF_BYCOMMAND);
  if (length < 0) return fail(last_error("GetMenuStringW"));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetMenuStringW(menu_, command, text.data(), length + 1, MF_BYCOMMAND);
  text.resize(static_cast<std::size_t>(length));
  return utf8(text);
}

void NotifyTray::show_menu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the empty message afterwards is the documented companion.
  SetForegroundWindow(window_);
  // Returns once the menu has closed. The choice is not returned here but posted to the window as
  // WM_COMMAND, which handle picks up.
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT CALLBACK NotifyTray::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT NotifyTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayCallback) {
    const UINT event = LOWORD(lparam);
    if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) show_menu();
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const UINT command = LOWORD(wparam);
    // Maps the command back to its id, so command 2 reports ids_[1]. The range check keeps 0 and
    // unknown commands away from the vector, and an empty callback is skipped.
    if (command >= 1 && command <= ids_.size() && on_item_) on_item_(ids_[command - 1]);
    return 0;
  }
  // RegisterWindowMessageW gives 0 on failure, which is also the value of WM_NULL. Without the
  // first test, the message posted by show_menu would then add the icon again.
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // The shell restarted and forgot every icon.
    (void)add_icon();
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace korvane::shell::win32

#pragma once

// The notification-area icon: the drawn image, the tooltip and the popup
// menu of the tray items, through Shell_NotifyIcon. The icon's window is a
// hidden top-level window, since the shell announces its restart
// ("TaskbarCreated") only to top-level windows; the icon is added again then.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace korvane::shell::win32 {

inline constexpr const wchar_t* kTrayWindowClass = L"KorvaneTrayWindow";
// The message the icon sends its window; lParam carries the mouse message.
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr UINT kTrayIconId = 1;

class NotifyTray final : public TrayBackend {
 public:
  // UI thread.
  static Result<std::shared_ptr<NotifyTray>> create(const TraySpec& spec);
  ~NotifyTray() override;

  Result<void> set_label(const std::string& id, const std::string& label) override;
  Result<std::string> label(const std::string& id) override;

  HWND window() const { return window_; }

 private:
  NotifyTray() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> add_icon();
  void show_menu();
  UINT command_of(const std::string& id) const;

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<std::string> ids_;  // command id i + 1 is ids_[i]
  std::function<void(const std::string&)> on_item_;
  UINT taskbar_created_ = 0;
};

// The icon from RGBA rows, top row first.
Result<HICON> icon_from_rgba(const TrayImage& image);

}  // namespace korvane::shell::win32

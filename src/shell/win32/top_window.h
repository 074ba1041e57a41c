#pragma once

// A top-level window of the shell, found by its label. It hosts a web view
// when the shell was given a factory for one; without one it shows no page
// and refuses scripts.

#include <windows.h>

#include <memory>
#include <string>

#include "shell/shell.h"
#include "shell/win32/web_view.h"

namespace korvane::shell::win32 {

inline constexpr const wchar_t* kTopWindowClass = L"KorvaneShellWindow";
inline constexpr const char* kNoWebView = "This build has no web view, so the window shows no page";

class TopWindow final : public WindowBackend, public std::enable_shared_from_this<TopWindow> {
 public:
  // UI thread.
  static Result<std::shared_ptr<TopWindow>> create(const WindowSpec& spec, BackendEvents& events,
                                                   const WebViewFactory& web_views, WebViewSpec page);
  ~TopWindow() override;

  const std::string& label() const override { return label_; }
  bool alive() const override { return window_ != nullptr; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<bool> is_visible() override;
  Result<void> destroy() override;
  Result<void> run_script(const std::string& script) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<std::uintptr_t> native_handle() override;
  Result<Rect> geometry() override;
  Result<void> set_geometry(const Rect& rect) override;
  Result<double> scale_factor() override;

 private:
  TopWindow(const WindowSpec& spec, BackendEvents& events);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> alive_or_fail() const;
  int physical(int logical) const;
  int logical(int physical) const;

  std::string label_;
  BackendEvents& events_;
  HWND window_ = nullptr;
  bool focused_at_first_show_;
  bool shown_once_ = false;
  std::optional<Size> min_size_;
  std::unique_ptr<WebView> view_;
};

}  // namespace korvane::shell::win32

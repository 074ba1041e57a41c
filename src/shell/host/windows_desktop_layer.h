#pragma once

// The Windows desktop layer over the shell's windows: each call probes the
// window tree afresh through the Win32Desktop seam, with the shell's window
// standing in as the framework window.

#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "shell/host/windows.h"
#include "shell/shell.h"

namespace korvane::shell {

// A shell window as the desktop code sees it.
class ShellFrameworkWindow final : public platform::windows::FrameworkWindow {
 public:
  explicit ShellFrameworkWindow(const Window& window) : window_(window) {}
  Result<platform::Handle> native_handle() override { return window_.native_handle(); }
  Result<void> ignore_cursor_events() override { return window_.set_ignore_cursor_events(true); }

 private:
  const Window& window_;
};

class Win32DesktopLayer final : public DesktopLayer {
 public:
  // `control_label` names the window whose class the wallpaper class copies.
  Win32DesktopLayer(Shell& shell, platform::windows::Win32Desktop& desktop, std::string control_label)
      : shell_(shell), desktop_(desktop), control_label_(std::move(control_label)) {}

  Result<std::vector<model::DisplayInfo>> displays() override { return platform::windows::displays(desktop_); }
  Result<std::string> wallpaper_class() override {
    auto control = shell_.window(control_label_);
    if (!control) return platform::windows::wallpaper_class(desktop_, nullptr);
    ShellFrameworkWindow framework(*control);
    return platform::windows::wallpaper_class(desktop_, &framework);
  }
  bool healthy(const Window& window) override {
    ShellFrameworkWindow framework(window);
    return platform::windows::healthy(desktop_, framework);
  }
  Result<void> attach(const Window& window, const model::DisplayInfo& display) override {
    ShellFrameworkWindow framework(window);
    return platform::windows::attach(desktop_, framework, display);
  }
  Result<void> reveal(const Window& window) override {
    ShellFrameworkWindow framework(window);
    return platform::windows::reveal(desktop_, framework);
  }
  std::optional<std::string> presentation_error(const Window& window) override {
    ShellFrameworkWindow framework(window);
    return platform::windows::presentation_error(desktop_, framework);
  }

 private:
  Shell& shell_;
  platform::windows::Win32Desktop& desktop_;
  std::string control_label_;
};

}  // namespace korvane::shell

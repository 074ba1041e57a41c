#pragma once

// The Linux desktop layer over the shell's GTK windows: every call finds the
// window's GtkWindow from its X window and asks the X server afresh. UI
// thread only, like every GTK call.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop_x11.h"
#include "shell/host/windows.h"
#include "shell/shell.h"

namespace korvane::shell {

// X11 has no window classes to register; the name only stands where the
// synchronisation expects one.
inline constexpr const char* kX11WallpaperClass = "VantrelWallpaperLayer";
inline constexpr const char* kX11ControlNotReady = "控制窗口尚未就绪。";
inline constexpr const char* kX11WindowUnavailable = "桌面海报窗口不可用。";

// The GtkWindow behind one of the shell's windows.
inline Result<GtkWindow*> x11_window(const Window& window) {
  auto xid = window.native_handle();
  if (!xid.ok()) return fail(xid.error());
  GtkWindow* gtk = platform::x11::window_for(xid.value());
  if (gtk == nullptr) return fail(kX11WindowUnavailable);
  return gtk;
}

class X11DesktopLayer final : public DesktopLayer {
 public:
  // `control_label` names the window without which no wallpaper is made,
  // as on Windows, where the wallpaper class is the control window's.
  X11DesktopLayer(Shell& shell, std::string control_label)
      : shell_(shell), control_label_(std::move(control_label)) {}

  Result<std::vector<model::DisplayInfo>> displays() override { return platform::x11::displays(); }
  Result<std::string> wallpaper_class() override {
    if (!shell_.window(control_label_)) return fail(kX11ControlNotReady);
    return std::string(kX11WallpaperClass);
  }
  bool healthy(const Window& window) override {
    auto gtk = x11_window(window);
    return gtk.ok() && platform::x11::healthy(gtk.value());
  }
  Result<void> attach(const Window& window, const model::DisplayInfo& display) override {
    GtkWindow* gtk = TRY(x11_window(window));
    return platform::x11::attach(gtk, display);
  }
  Result<void> reveal(const Window& window) override {
    GtkWindow* gtk = TRY(x11_window(window));
    return platform::x11::reveal(gtk);
  }
  std::optional<std::string> presentation_error(const Window& window) override {
    auto gtk = x11_window(window);
    if (!gtk.ok()) return std::string(kX11WindowUnavailable);
    return platform::x11::presentation_error(gtk.value());
  }
  Result<bool> is_visible(const Window& window) override {
    GtkWindow* gtk = TRY(x11_window(window));
    return platform::x11::revealed(gtk);
  }

 private:
  Shell& shell_;
  std::string control_label_;
};

}  // namespace korvane::shell

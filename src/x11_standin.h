/*
 * Answers the program's desktop and status questions on X11 by turning a shell window into its
 * GtkWindow and passing that to the platform functions. The layer keeps no state; the status
 * source holds references and looks windows up by label on each call, so a window that has gone
 * yields an empty or null answer.
 */
#pragma once

// Stand-in Linux adapters for the program until the shared ones land: the
// X11 desktop layer over the shell's windows, and the status record's
// sources over it. The shell's GTK windows are found from their X11 id.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/desktop_x11.h"
#include "platform/startup.h"
#include "shell/host/windows.h"
#include "shell/shell.h"
#include "status.h"

namespace korvane::lib::x11_standin {

// UI thread only.
inline GtkWindow* gtk_window_of(const shell::Window& window) {
  auto handle = window.native_handle();
  // Zero is X11's value for no window.
  if (!handle || handle.value() == 0) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  // X11 ids mean nothing on another GDK backend such as Wayland, and the lookup below needs an X11
  // display.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  // The lookup knows the windows GDK itself tracks in this process; an id it does not know gives
  // null.
  GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, static_cast<::Window>(handle.value()));
  if (gdk == nullptr) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk, &widget);
  // GTK stores the owning widget as the user data. That can be a widget other than a top-level
  // window, hence the type check before the cast.
  return widget != nullptr && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

class DesktopLayer final : public shell::DesktopLayer {
 public:
  Result<std::vector<model::DisplayInfo>> displays() override { return platform::x11::displays(); }
  Result<std::string> wallpaper_class() override { return std::string("korvane-wallpaper"); }
  bool healthy(const shell::Window& window) override { return platform::x11::healthy(gtk_window_of(window)); }
  Result<void> attach(const shell::Window& window, const model::DisplayInfo& display) override {
    return platform::x11::attach(gtk_window_of(window), display);
  }
  Result<void> reveal(const shell::Window& window) override { return platform::x11::reveal(gtk_window_of(window)); }
  std::optional<std::string> presentation_error(const shell::Window& window) override {
    return platform::x11::presentation_error(gtk_window_of(window));
  }
};

class StatusSource final : public host::StatusSource {
 public:
  // The four objects are held by reference and must outlive this source.
  StatusSource(shell::Shell& shell, shell::DesktopLayer& desktop, startup::StartupState& startup,
               startup::Backend& login)
      : shell_(shell), desktop_(desktop), startup_(startup), login_(login) {}

  std::string platform_name() override { return "linux"; }
  std::uint32_t process_id() override { return static_cast<std::uint32_t>(getpid()); }
  Result<std::vector<model::DisplayInfo>> displays() override { return desktop_.displays(); }
  bool window_exists(std::string_view label) override { return shell_.window(label).has_value(); }
  std::optional<std::string> presentation_error(std::string_view label) override {
    auto window = shell_.window(label);
    if (!window) return std::nullopt;
    return desktop_.presentation_error(*window);
  }
  json::Json window_diagnostic(std::string_view label) override {
    auto window = shell_.window(label);
    // Becomes a JSON null, as does a failed diagnostic below.
    if (!window) return nullptr;
    auto diagnostic = platform::x11::diagnostic(gtk_window_of(*window));
    if (!diagnostic) return nullptr;
    return std::move(diagnostic.value());
  }
  json::Json desktop_diagnostic() override { return platform::x11::desktop_diagnostic(); }
  json::Json startup_status() override {
    bool visible = false;
    // A missing control window or a failed visibility query counts as not visible.
    if (auto control = shell_.window("control")) {
      auto shown = control->is_visible();
      visible = shown.ok() && shown.value();
    }
    return startup_.status(login_, visible);
  }

 private:
  shell::Shell& shell_;
  shell::DesktopLayer& desktop_;
  startup::StartupState& startup_;
  startup::Backend& login_;
};

}  // namespace korvane::lib::x11_standin

#pragma once

// The status record's sources on Linux: displays, presentation and the X11
// diagnostics through the X11 desktop layer, the wallpaper windows by label
// through the shell, and launch at login with the control window's
// visibility. Every call runs on the UI thread, inside the record's one job.

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/host/x11_desktop_layer.h"
#include "shell/shell.h"
#include "status.h"

namespace korvane::shell {

class X11StatusSource final : public host::StatusSource {
 public:
  // `startup::StartupState::status` given whether the control window shows.
  using StartupStatus = std::function<json::Json(bool control_visible)>;

  X11StatusSource(Shell& shell, StartupStatus startup, std::string control_label)
      : shell_(shell), startup_(std::move(startup)), control_label_(std::move(control_label)) {}

  std::string platform_name() override { return "linux"; }
  std::uint32_t process_id() override { return static_cast<std::uint32_t>(getpid()); }
  Result<std::vector<model::DisplayInfo>> displays() override { return platform::x11::displays(); }
  bool window_exists(std::string_view label) override { return shell_.window(label).has_value(); }
  std::optional<std::string> presentation_error(std::string_view label) override {
    auto window = shell_.window(label);
    if (!window) return std::nullopt;
    auto gtk = x11_window(*window);
    if (!gtk.ok()) return std::string(kX11WindowUnavailable);
    return platform::x11::presentation_error(gtk.value());
  }
  json::Json window_diagnostic(std::string_view label) override {
    auto window = shell_.window(label);
    if (!window) return nullptr;
    auto gtk = x11_window(*window);
    if (!gtk.ok()) return nullptr;
    auto diagnostic = platform::x11::diagnostic(gtk.value());
    if (!diagnostic.ok()) return nullptr;
    return std::move(diagnostic.value());
  }
  json::Json desktop_diagnostic() override { return platform::x11::desktop_diagnostic(); }
  json::Json startup_status() override {
    auto control = shell_.window(control_label_);
    bool visible = false;
    if (control) {
      auto shown = control->is_visible();
      visible = shown.ok() && shown.value();
    }
    return startup_(visible);
  }

 private:
  Shell& shell_;
  StartupStatus startup_;
  std::string control_label_;
};

}  // namespace korvane::shell

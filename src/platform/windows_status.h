#pragma once

// The status record's sources on Windows: displays, presentation and
// diagnostics through the Win32 seam, the wallpaper windows by label through
// the shell, launch at login through the startup state.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/windows.h"
#include "status.h"

namespace korvane::platform::windows {

class StatusSource final : public host::StatusSource {
 public:
  // The shell's wallpaper window with this label; null when none exists.
  using WindowLookup = std::function<FrameworkWindow*(std::string_view label)>;
  // `startup::StartupState::status` with the shell's control window state.
  using StartupStatus = std::function<json::Json()>;

  StatusSource(Win32Desktop& desktop, WindowLookup window, StartupStatus startup, std::uint32_t process_id)
      : desktop_(desktop), window_(std::move(window)), startup_(std::move(startup)), process_id_(process_id) {}

  std::string platform_name() override { return "windows"; }
  std::uint32_t process_id() override { return process_id_; }
  Result<std::vector<model::DisplayInfo>> displays() override;
  bool window_exists(std::string_view label) override;
  std::optional<std::string> presentation_error(std::string_view label) override;
  json::Json window_diagnostic(std::string_view label) override;
  json::Json desktop_diagnostic() override;
  json::Json startup_status() override { return startup_(); }

 private:
  Win32Desktop& desktop_;
  WindowLookup window_;
  StartupStatus startup_;
  std::uint32_t process_id_;
};

}  // namespace korvane::platform::windows

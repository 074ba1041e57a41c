/*
 * Answers status queries by label, looking the window up through window_ on each call and handing
 * it to the free function, whose `windows::` prefix is needed because the members hide those
 * names.
 */
#include "platform/windows_status.h"

namespace korvane::platform::windows {

Result<std::vector<model::DisplayInfo>> StatusSource::displays() { return windows::displays(desktop_); }

bool StatusSource::window_exists(std::string_view label) { return window_(label) != nullptr; }

std::optional<std::string> StatusSource::presentation_error(std::string_view label) {
  FrameworkWindow* window = window_(label);
  // An unknown label gives the same answer as a window without problems; window_exists tells them
  // apart.
  if (!window) return std::nullopt;
  return windows::presentation_error(desktop_, *window);
}

json::Json StatusSource::window_diagnostic(std::string_view label) {
  FrameworkWindow* window = window_(label);
  if (!window) return nullptr;
  auto diagnostic = windows::diagnostic(desktop_, *window);
  if (!diagnostic.ok()) return nullptr;
  return std::move(diagnostic.value());
}

json::Json StatusSource::desktop_diagnostic() { return windows::desktop_diagnostic(desktop_); }

}  // namespace korvane::platform::windows

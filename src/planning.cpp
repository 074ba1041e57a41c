#include "planning.h"

#include <algorithm>

#include "app_config_data.h"

namespace korvane::model {
namespace {

// Name, identifier, scale factor and primary flag do not matter: displays
// that cover one rectangle mirror one another.
bool same_rectangle(const DisplayInfo& a, const DisplayInfo& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

ReconcilePlan reconcile(const std::vector<DisplayInfo>& displays, const std::map<std::string, DisplayInfo>& current,
                        const std::set<std::string>& disabled, bool paused) {
  std::map<std::string, DisplayInfo> wanted;
  if (!paused) {
    // Stable, so mirrors of equal rank keep their enumeration order and the
    // first enumerated one keeps the window from pass to pass.
    std::vector<DisplayInfo> ordered = displays;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const DisplayInfo& a, const DisplayInfo& b) { return a.primary && !b.primary; });
    for (const DisplayInfo& display : ordered) {
      // Tested before the mirrors, so a switched-off display never takes the
      // window away from the display it mirrors.
      if (disabled.contains(display.id)) continue;
      const bool mirrored = std::any_of(wanted.begin(), wanted.end(),
                                        [&](const auto& taken) { return same_rectangle(taken.second, display); });
      // Of two records with one identifier the first keeps the window.
      if (!mirrored) wanted.try_emplace(display.id, display);
    }
  }

  ReconcilePlan plan;
  for (const auto& [id, display] : current)
    if (!wanted.contains(id)) plan.close.push_back(id);
  for (const auto& [id, display] : wanted) {
    auto window = current.find(id);
    if (window == current.end())
      plan.create.push_back(display);
    else if (window->second != display)
      plan.changed.push_back(display);
  }
  return plan;
}

Result<void> ensure_control(std::string_view label) {
  if (label != config::control_window_label) return fail("Only the bundled control window may change the desktop");
  return success();
}

}  // namespace korvane::model

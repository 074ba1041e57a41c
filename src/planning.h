#pragma once

// Which wallpaper windows a synchronisation pass creates, re-attaches and
// destroys, and which window may drive the desktop. Pure decisions: nothing
// here touches a window, a file or a lock.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "display_info.h"
#include "result.h"

namespace korvane::model {

// Each list is in identifier order, and a display is in at most one of them.
struct ReconcilePlan {
  // Displays to be shown that have no wallpaper window yet.
  std::vector<DisplayInfo> create;
  // Displays to be shown whose window was attached for a different record;
  // each holds the new record.
  std::vector<DisplayInfo> changed;
  // Identifiers of the windows to destroy.
  std::vector<std::string> close;
};

// `displays` in the order the system enumerated them; `current` holds the
// record each live wallpaper window was attached for. Mirrored displays share
// one window, which goes to the primary display when it is among them and
// otherwise to the first enumerated; a switched-off display never takes it.
ReconcilePlan reconcile(const std::vector<DisplayInfo>& displays, const std::map<std::string, DisplayInfo>& current,
                        const std::set<std::string>& disabled, bool paused);

// Only the control window, by its exact label, may change the desktop.
Result<void> ensure_control(std::string_view label);

}  // namespace korvane::model

#pragma once

// The tray's own pieces that need no window system: the icon drawn in code
// and the pause task. The menu's ids and labels are the language module's
// (language::kItemIds, language::tray_labels); the handler that routes a
// chosen item lives with the program's set-up, which owns what each item
// reaches.

#include <cstdint>
#include <vector>

#include "monitor.h"
#include "window_sync.h"

namespace korvane::tray {

inline constexpr int kIconSize = 32;
inline constexpr const char* kPauseFailed = "Preference save failed: ";

// The product's initial letter, opaque black on transparent: 32 x 32 RGBA,
// rows top to bottom. Every set pixel lies in rows 5 to 26, columns 6 to 25.
std::vector<std::uint8_t> icon_rgba();

// The pause item's work, off the UI thread: flip the saved pause flag, then
// let the windows follow. A refused or failed flip is one report line and
// touches no window; a failed synchronisation is left to the monitor's next
// pass.
void pause_task(host::Wallpapers& app, const host::ReportLine& report);

}  // namespace korvane::tray

#include "tray.h"

namespace korvane::tray {

std::vector<std::uint8_t> icon_rgba() {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kIconSize) * kIconSize * 4, 0);
  auto set = [&](int row, int column) {
    std::size_t at = (static_cast<std::size_t>(row) * kIconSize + static_cast<std::size_t>(column)) * 4 + 3;
    rgba[at] = 255;  // black: the colour bytes stay 0
  };
  // A "K": a stem four pixels wide and two arms meeting it at the waist.
  for (int row = 5; row <= 26; ++row) {
    for (int column = 6; column <= 9; ++column) set(row, column);
    int reach = row <= 15 ? 15 - row : row - 16;
    for (int column = 10 + reach; column <= 13 + reach && column <= 25; ++column) set(row, column);
  }
  return rgba;
}

void pause_task(host::Wallpapers& app, const host::ReportLine& report) {
  if (Result<void> flipped = host::toggle_preferences(app.state); !flipped) {
    report(kPauseFailed + flipped.error());
    return;
  }
  (void)host::sync_windows(app);
}

}  // namespace korvane::tray

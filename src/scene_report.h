#pragma once

// What a wallpaper page reports about its current render. The host keeps the
// last report of each wallpaper window, reveals the window once a report of
// the current generation says the poster rendered and fits, and shows the
// report per display in the status record. Beyond their types the host gives
// the values no meaning: ranges, phase names and text forms are the page's.

#include <cstdint>
#include <optional>
#include <string>

#include "json.h"
#include "result.h"

namespace korvane::model {

// Fields in the order the page writes its keys.
struct SceneReport {
  std::uint64_t generation = 0;
  double width = 0;  // CSS pixels; 0 without a scene
  double height = 0;
  double dpr = 0;
  std::optional<std::string> active_id;
  std::string phase;  // a schedule phase, "loading" or "error"
  std::string clock_text;
  std::uint32_t seconds_of_day = 0;
  bool overflow = false;
  std::string rendered_at;  // ISO 8601 UTC with milliseconds, as the page wrote it
  std::optional<std::string> error;

  bool operator==(const SceneReport&) const = default;
};

// Reads the `report` argument of `wallpaper_report`: an object whose keys the
// host does not know are skipped (a newer page may send more), or an array of
// exactly the eleven values in field order. `activeId` and `error` may be null,
// and in the object form absent. On failure, an English description of the
// first problem met, for the command layer's invalid-argument message.
Result<SceneReport> read_scene_report(const json::Json& value);

// The report as the status record shows it: all eleven keys, `activeId` and
// `error` written as null when they hold no value, unknown keys long dropped.
json::Json scene_report_json(const SceneReport& report);

}  // namespace korvane::model

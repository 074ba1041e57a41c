#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::defaults {

// The built-in sample Snapshot with its background picture, as a new tree the
// caller owns. English only for the exact locale "en"; Chinese otherwise.
nlohmann::json snapshot(std::string_view locale);

}  // namespace korvane::defaults

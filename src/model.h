#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace korvane::model {

inline constexpr std::size_t kMaxSnapshotBytes = 15u * 1024 * 1024;
inline constexpr std::size_t kMaxAssetBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kMaxItems = 12;

// The host's own shallow test of a schedule document before it adopts or
// keeps one: size, format tag and version, schedule shape and times, and the
// background picture's data. The pages apply the full document rules; this
// check only makes sure the host never stores something unusable.
//
// On success the parsed tree, unchanged (object keys in byte order); on
// failure the first failing rule's English message.
Result<nlohmann::json> validate_native_snapshot(std::string_view text);

}  // namespace korvane::model

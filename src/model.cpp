/*
 * Decides whether a snapshot's text may be taken as a schedule document and returns its parsed
 * tree. The checks run in a fixed order: text size, JSON syntax, format tags, schedule shape,
 * tasks, overlaps, then the background and its picture. The first failure ends the run with its
 * message. The tasks share one set of seen IDs and one list of time spans, since duplicates and
 * overlaps show only across tasks.
 */
#include "model.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "json.h"
#include "text.h"

namespace korvane::model {
namespace {

using json::Json;
using json::member;

// The type test must come first, because get_ref throws when the value does not hold a string.
bool is_string(const Json& v, std::string_view expected) { return v.is_string() && v.get_ref<const std::string&>() == expected; }

bool is_one(const Json& v) { return json::is_unsigned_integer(v) && v.get<std::uint64_t>() == 1; }

struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

// Checks one task on its own and records its ID and span for the checks across tasks. The type
// tests come first because the typed reads below throw on a value of another type.
Result<void> check_item(const Json& item, std::set<std::string>& seen_ids, std::vector<Span>& spans) {
  const Json& id = member(item, "id");
  if (!id.is_string()) return fail("Missing task ID");
  const Json& title = member(item, "title");
  if (!title.is_string()) return fail("Missing task title");
  const Json& start = member(item, "startMinute");
  if (!json::is_unsigned_integer(start)) return fail("Invalid start time");
  const Json& end = member(item, "endMinute");
  if (!json::is_unsigned_integer(end)) return fail("Invalid end time");

  const auto& id_text = id.get_ref<const std::string&>();
  const auto& title_text = title.get_ref<const std::string&>();
  const auto start_minute = start.get<std::uint64_t>();
  const auto end_minute = end.get<std::uint64_t>();
  // insert reports false for an ID already taken, so a duplicate fails here. The limits count code
  // points, not bytes: a title of 40 three-byte characters passes although it takes 120 bytes. An
  // end of 1440 lets a task finish at midnight but not run past it.
  const bool sound = !id_text.empty() && text::code_point_count(id_text) <= 128 &&
                     seen_ids.insert(id_text).second && text::has_visible_text(title_text) &&
                     text::code_point_count(title_text) <= 40 && start_minute < end_minute && end_minute <= 1440;
  if (!sound) return fail("Invalid task bounds or duplicate ID");
  spans.push_back({start_minute, end_minute});
  return success();
}

// After sorting by start, comparing neighbours is enough: if no span reaches past the start of the
// next, none reaches a later one. Touching spans are allowed: 540 to 600 and 600 to 660 pass,
// while 540 to 600 and 599 to 660 overlap.
bool overlaps(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return std::pair(a.start, a.end) < std::pair(b.start, b.end); });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i - 1].end > spans[i].start) return true;
  return false;
}

// Ties the background to the asset list: a gradient goes with no asset, an image with exactly the
// one it names. The caller has already made sure that assets is an array, and the size test keeps
// assets[0] within it.
bool background_consistent(const Json& root, const Json& assets) {
  const Json& background = member(member(member(root, "config"), "appearance"), "background");
  const Json& kind = member(background, "kind");
  const Json& asset_id = member(background, "assetId");
  if (is_string(kind, "gradient")) return assets.empty() && asset_id.is_null();
  if (is_string(kind, "image"))
    return assets.size() == 1 && asset_id.is_string() && json::same_value(asset_id, member(assets[0], "id"));
  return false;
}

bool starts_with(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

bool has_image_signature(std::string_view mime, std::string_view data) {
  if (mime == "image/png") return starts_with(data, std::string_view("\x89PNG\r\n\x1A\n", 8));
  if (mime == "image/jpeg") return starts_with(data, "\xFF\xD8\xFF");
  // The caller admits only three MIME types, so this is WebP. Bytes 4 to 7 hold the RIFF size and
  // are not compared; the length test keeps substr(8, 4) from throwing on short data.
  return data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP";
}

bool is_dimension(const Json& v) {
  if (!json::is_unsigned_integer(v)) return false;
  auto n = v.get<std::uint64_t>();
  return n >= 1 && n <= 3840;
}

Result<void> check_asset(const Json& asset) {
  const Json& mime = member(asset, "mime");
  if (!mime.is_string()) return fail("Missing asset MIME");
  const auto& mime_text = mime.get_ref<const std::string&>();
  if (mime_text != "image/png" && mime_text != "image/jpeg" && mime_text != "image/webp")
    return fail("Unsupported asset MIME");
  const Json& data_url = member(asset, "dataUrl");
  // Building the prefix from the declared MIME makes the two agree: an image/png asset whose URL
  // says image/jpeg is refused.
  const std::string prefix = "data:" + mime_text + ";base64,";
  if (!data_url.is_string() || !starts_with(data_url.get_ref<const std::string&>(), prefix))
    return fail("Invalid asset data URL");
  auto decoded = base64::decode_strict(std::string_view(data_url.get_ref<const std::string&>()).substr(prefix.size()));
  if (!decoded) return fail("Invalid asset base64");
  if (decoded->empty() || decoded->size() > kMaxAssetBytes) return fail("Invalid asset length");
  const Json& byte_length = member(asset, "byteLength");
  if (!json::is_unsigned_integer(byte_length) || byte_length.get<std::uint64_t>() != decoded->size())
    return fail("Invalid asset length");
  if (!is_dimension(member(asset, "width")) || !is_dimension(member(asset, "height")))
    return fail("Invalid asset dimensions");
  if (!has_image_signature(mime_text, *decoded)) return fail("Invalid asset image header");
  return success();
}

}  // namespace

Result<nlohmann::json> validate_native_snapshot(std::string_view text) {
  if (text.size() > kMaxSnapshotBytes) return fail("Snapshot exceeds 15 MiB");
  auto parsed = json::parse_strict(text);
  if (!parsed.ok()) return fail("Invalid JSON snapshot");
  Json root = std::move(parsed).value();

  const Json& config = member(root, "config");
  if (!is_string(member(root, "format"), "vantrel.backup") || !is_one(member(root, "schemaVersion")) ||
      !is_one(member(config, "schemaVersion")))
    return fail("Unsupported snapshot schema");

  const Json& schedule = member(config, "schedule");
  if (!is_string(member(schedule, "repeat"), "daily") || !is_string(member(schedule, "timeZoneMode"), "system"))
    return fail("Unsupported schedule mode");

  const Json& items = member(schedule, "items");
  if (!items.is_array()) return fail("Missing schedule");
  if (items.size() > kMaxItems) return fail("Too many tasks");

  std::set<std::string> seen_ids;
  std::vector<Span> spans;
  for (const Json& item : items) TRY(check_item(item, seen_ids, spans));
  if (overlaps(std::move(spans))) return fail("Schedule overlap");

  const Json& assets = member(root, "assets");
  if (!assets.is_array()) return fail("Missing assets");
  if (!background_consistent(root, assets)) return fail("Missing or inconsistent background asset");
  for (const Json& asset : assets) TRY(check_asset(asset));

  return root;
}

}  // namespace korvane::model

/*
 * Builds the sample snapshot from compiled-in JSON pieces: the template receives the application
 * version and a background asset, then English texts when the locale asks for them. The pieces are
 * parsed anew on each call, so a caller may change its result freely. A piece that is not a JSON
 * object ends the process.
 */
#include "defaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json.h"
#include "sample_data.h"

namespace korvane::defaults {
namespace {

using json::Json;

// The pieces are compiled in; one that does not parse is a broken build, not
// a condition a caller could handle.
[[noreturn]] void defective(const char* piece) {
  std::fprintf(stderr, "Built-in sample is defective: %s\n", piece);
  std::abort();
}

Json parse_piece(std::string_view text, const char* piece) {
  auto parsed = json::parse_strict(text);
  if (!parsed.ok() || !parsed.value().is_object()) defective(piece);
  return std::move(parsed).value();
}

}  // namespace

Json snapshot(std::string_view locale) {
  Json sample = parse_piece(sample_data::template_text, "the template");
  Json background = parse_piece(sample_data::background_text, "the background");

  sample["appVersion"] = std::string(sample_data::app_version);
  Json& style = sample["config"]["appearance"]["background"];
  style["kind"] = "image";
  // The id is copied before the next statement moves `background` into the asset list.
  style["assetId"] = background["id"];
  sample["assets"] = Json::array({std::move(background)});
  Json& items = sample["config"]["schedule"]["items"];
  if (!items.is_array()) defective("the template's activity list");

  // The match is exact, so "en-US" keeps the template's texts.
  if (locale == "en") {
    const Json copy = parse_piece(sample_data::english_copy_text, "the English copy");
    Json& appearance = sample["config"]["appearance"];
    appearance["title"] = json::member(copy, "title");
    appearance["sideQuote"] = json::member(copy, "sideQuote");
    const Json& tasks = json::member(copy, "tasks");
    for (Json& item : items) {
      const Json& id = json::member(item, "id");
      // An activity without a string id, or without an entry in `tasks`, keeps the template's
      // title.
      if (!id.is_string() || !tasks.is_object()) continue;
      auto entry = tasks.find(id.get_ref<const std::string&>());
      if (entry != tasks.end()) item["title"] = *entry;
    }
  }
  return sample;
}

}  // namespace korvane::defaults

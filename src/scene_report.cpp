/*
 * Turns a page's JSON value into a SceneReport and a SceneReport back into JSON. Reading is driven
 * by one table that pairs each key with a small reader; the object form looks the keys up by name,
 * the array form by position, and both run the same readers. Each reader checks the type and fills
 * one member of the report it is handed. The first failure leaves through TRY with its message,
 * and the half-filled report is dropped.
 */
#include "scene_report.h"

#include <array>
#include <limits>
#include <string_view>

namespace korvane::model {
namespace {

using json::Json;

// What a value is, for the message of a wrong type; numbers and booleans are
// shown as written, anything else only by kind so a long text is not echoed.
std::string found(const Json& value) {
  if (value.is_number() || value.is_boolean()) return json::dump_compact(value);
  if (value.is_null()) return "null";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// Returns a bare Error, which converts to any Result, so readers with different value types can
// all return it. A generation of -3 gives "invalid type for `generation`: expected an unsigned
// 64-bit integer, found -3".
Error mismatch(std::string_view key, std::string_view expected, const Json& value) {
  return fail("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
              found(value));
}

using Read = Result<void> (*)(std::string_view key, const Json& value, SceneReport& report);

// The readers are lambdas without captures, so they convert to plain function pointers and the
// table can be constexpr.
struct Field {
  std::string_view key;
  bool optional;  // may be null, and absent from the object form
  Read read;
};

Result<std::string> text(std::string_view key, const Json& value) {
  if (!value.is_string()) return mismatch(key, "a string", value);
  return value.get<std::string>();
}

// Null is a success that holds an empty optional. The caller tells it from a failure by ok(), not
// by whether there is text.
Result<std::optional<std::string>> optional_text(std::string_view key, const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return mismatch(key, "a string or null", value);
  return std::optional<std::string>{value.get<std::string>()};
}

// Whole numbers pass as well, so 2 is read as 2.0. Zero and negative values are accepted.
Result<double> number(std::string_view key, const Json& value) {
  if (!value.is_number()) return mismatch(key, "a number", value);
  return value.get<double>();
}

// The kind is tested before the value is fetched, so a negative number or a text never reaches the
// comparison. With the 32-bit limit, 4294967295 passes and 4294967296 is refused.
Result<std::uint64_t> unsigned_integer(std::string_view key, const Json& value, std::uint64_t max,
                                       std::string_view expected) {
  if (!json::is_unsigned_integer(value) || value.get<std::uint64_t>() > max) return mismatch(key, expected, value);
  return value.get<std::uint64_t>();
}

// The order is part of the array form: index 0 is generation, 4 is activeId and 10 is error.
// Moving a row changes what an array from a page means.
constexpr std::array<Field, 11> kFields{{
    {"generation", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.generation = TRY(unsigned_integer(key, value, std::numeric_limits<std::uint64_t>::max(),
                                                "an unsigned 64-bit integer"));
       return success();
     }},
    {"width", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.width = TRY(number(key, value));
       return success();
     }},
    {"height", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.height = TRY(number(key, value));
       return success();
     }},
    {"dpr", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.dpr = TRY(number(key, value));
       return success();
     }},
    {"activeId", true,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.active_id = TRY(optional_text(key, value));
       return success();
     }},
    {"phase", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.phase = TRY(text(key, value));
       return success();
     }},
    {"clockText", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.clock_text = TRY(text(key, value));
       return success();
     }},
    {"secondsOfDay", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       // The cast loses nothing, since the limit passed in is the largest 32-bit value.
       report.seconds_of_day = static_cast<std::uint32_t>(TRY(unsigned_integer(
           key, value, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer")));
       return success();
     }},
    {"overflow", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       // Strictly a JSON boolean: 0 and 1 are refused.
       if (!value.is_boolean()) return mismatch(key, "true or false", value);
       report.overflow = value.get<bool>();
       return success();
     }},
    {"renderedAt", false,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.rendered_at = TRY(text(key, value));
       return success();
     }},
    {"error", true,
     [](std::string_view key, const Json& value, SceneReport& report) -> Result<void> {
       report.error = TRY(optional_text(key, value));
       return success();
     }},
}};

}  // namespace

Result<SceneReport> read_scene_report(const Json& value) {
  SceneReport report;
  if (value.is_object()) {
    // Only the known keys are looked up, so whatever else a page sends is skipped.
    for (const Field& field : kFields) {
      // The table's order decides which problem is reported first, not the order of the page's
      // keys. An object with a bad width and no generation is told about the missing generation.
      auto it = value.find(field.key);
      // Absence and null differ: a required key sent as null goes on to its reader and fails there
      // with "found null". A skipped optional key keeps its empty default.
      if (it == value.end()) {
        if (field.optional) continue;
        return fail("missing field `" + std::string(field.key) + "`");
      }
      TRY(field.read(field.key, *it, report));
    }
    return report;
  }
  if (value.is_array()) {
    // Checked before indexing. Nothing may be left out at the end, so an empty error still has to
    // be sent as null.
    if (value.size() != kFields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                  std::to_string(kFields.size()) + " values");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) TRY(kFields[i].read(kFields[i].key, value[i], report));
    return report;
  }
  return fail("invalid type: expected a scene report object or array, found " + found(value));
}

// The keys are spelled out here a second time, apart from kFields. A new member needs a row there
// and an entry here, or it is read but never shown.
Json scene_report_json(const SceneReport& report) {
  const auto or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  return Json{
      {"generation", report.generation},
      {"width", report.width},
      {"height", report.height},
      {"dpr", report.dpr},
      {"activeId", or_null(report.active_id)},
      {"phase", report.phase},
      {"clockText", report.clock_text},
      {"secondsOfDay", report.seconds_of_day},
      {"overflow", report.overflow},
      {"renderedAt", report.rendered_at},
      {"error", or_null(report.error)},
  };
}

}  // namespace korvane::model

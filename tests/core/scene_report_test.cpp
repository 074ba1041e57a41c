/*
 * Checks how a scene report is decoded from JSON and written back. Fixture text is built from two
 * parallel tables of keys and values, goes through the strict parser and then the reader, and ends
 * as either an exact error message or a record compared field by field with one built in C++. The
 * reader takes an object with named keys or an array of values in field order, and both must give
 * the same record. The last tests run the other way, from record to text.
 */
#include "scene_report.h"

#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace {

using korvane::json::dump_compact;
using korvane::json::Json;
using korvane::json::parse_strict;
using korvane::model::read_scene_report;
using korvane::model::scene_report_json;
using korvane::model::SceneReport;

// The eleven keys of a report as the page writes them, with a running activity.
constexpr const char* kKeys[] = {"generation", "width",        "height",   "dpr",        "activeId", "phase",
                                 "clockText",  "secondsOfDay", "overflow", "renderedAt", "error"};
// Raw JSON text, matched to kKeys by index, so the two tables must change together. The values
// agree with each other: 10 * 3600 + 20 * 60 + 30 = 37230 seconds is 10:20:30, which is 02:20:30
// UTC in a zone eight hours ahead.
constexpr const char* kValues[] = {"7",        "1920",    "1080",  "1.25", "\"task-02\"", "\"active\"",
                                   "\"此刻 · 本地时间10:20\"", "37230", "false", "\"2026-03-01T02:20:30.456Z\"",
                                   "null"};

// The record that the tables above decode to. error is left unset, which stands for their null.
SceneReport running_report() {
  SceneReport report;
  report.generation = 7;
  report.width = 1920;
  report.height = 1080;
  report.dpr = 1.25;
  report.active_id = "task-02";
  report.phase = "active";
  report.clock_text = "此刻 · 本地时间10:20";
  report.seconds_of_day = 37230;
  report.overflow = false;
  report.rendered_at = "2026-03-01T02:20:30.456Z";
  return report;
}

// The page's object with one key's value replaced (nullptr leaves the key out)
// and `extra` members appended.
std::string object_text(const std::string& key = "", const char* value = nullptr, const std::string& extra = "") {
  // The default key "" equals no entry, so a call without arguments gives the full object. Text
  // longer than the opening brace means that a member was already written, and this decides on the
  // comma even when the first key is left out.
  std::string text = "{";
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    const char* v = kKeys[i] == key ? value : kValues[i];
    if (!v) continue;
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(kKeys[i]) + "\":" + v;
  }
  if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
  return text + "}";
}

// Values repeat after the eleventh: a count of 12 adds the generation once more at the end, and 10
// drops the final null. Both arrays thus hold valid values and fail on length alone.
std::string array_text(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += std::string(i ? "," : "") + kValues[i % std::size(kValues)];
  return text + "]";
}

korvane::Result<SceneReport> read(const std::string& text) {
  auto tree = parse_strict(text);
  // The prefix keeps a typing error in a fixture from passing as a refusal by the reader.
  if (!tree.ok()) return korvane::fail("fixture is not JSON: " + tree.error());
  return read_scene_report(tree.value());
}

struct Refused {
  const char* name;
  std::string text;
  std::string message;
};

class RefusedReport : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedReport, NamesTheFirstProblem) {
  auto result = read(GetParam().text);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
}

// Messages show numbers and booleans as written, but name strings, arrays, objects and null by
// kind. An integer field refuses 1.0 although its value is whole, and 4294967296 is 2^32, one more
// than 32 bits can hold. With {"generation":true} the bad type is reported although eight other
// required keys are missing. In an array, a bad value is still reported under its key: "no" in
// ninth place is named as overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReport,
    ::testing::Values(
        Refused{"no_phase", object_text("phase"), "missing field `phase`"},
        Refused{"fractional_generation", object_text("generation", "1.5"),
                "invalid type for `generation`: expected an unsigned 64-bit integer, found 1.5"},
        Refused{"negative_generation", object_text("generation", "-1"),
                "invalid type for `generation`: expected an unsigned 64-bit integer, found -1"},
        Refused{"generation_written_as_float", object_text("generation", "1.0"),
                "invalid type for `generation`: expected an unsigned 64-bit integer, found 1.0"},
        Refused{"generation_as_text", object_text("generation", "\"7\""),
                "invalid type for `generation`: expected an unsigned 64-bit integer, found a string"},
        Refused{"seconds_past_32_bits", object_text("secondsOfDay", "4294967296"),
                "invalid type for `secondsOfDay`: expected an unsigned 32-bit integer, found 4294967296"},
        Refused{"width_as_text", object_text("width", "\"1920\""),
                "invalid type for `width`: expected a number, found a string"},
        Refused{"null_dpr", object_text("dpr", "null"), "invalid type for `dpr`: expected a number, found null"},
        Refused{"overflow_as_number", object_text("overflow", "0"),
                "invalid type for `overflow`: expected true or false, found 0"},
        Refused{"null_phase", object_text("phase", "null"), "invalid type for `phase`: expected a string, found null"},
        Refused{"clock_text_as_array", object_text("clockText", "[]"),
                "invalid type for `clockText`: expected a string, found an array"},
        Refused{"active_id_as_number", object_text("activeId", "5"),
                "invalid type for `activeId`: expected a string or null, found 5"},
        Refused{"error_as_object", object_text("error", "{}"),
                "invalid type for `error`: expected a string or null, found an object"},
        Refused{"bad_type_before_missing_key", "{\"generation\":true}",
                "invalid type for `generation`: expected an unsigned 64-bit integer, found true"},
        Refused{"empty_object", "{}", "missing field `generation`"},
        Refused{"ten_values", array_text(10), "invalid length 10, expected an array of 11 values"},
        Refused{"twelve_values", array_text(12), "invalid length 12, expected an array of 11 values"},
        Refused{"array_with_bad_value", "[7,1920,1080,1,null,\"active\",\"\",37230,\"no\",\"t\",null]",
                "invalid type for `overflow`: expected true or false, found a string"},
        Refused{"text", "\"report\"", "invalid type: expected a scene report object or array, found a string"},
        Refused{"null", "null", "invalid type: expected a scene report object or array, found null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneReportRead, EveryRequiredKeyMustBePresent) {
  for (const char* key : kKeys) {
    SCOPED_TRACE(key);
    auto result = read(object_text(key));
    // These two may be absent, which reads the same as null. The other nine must be there.
    const bool optional = std::string(key) == "activeId" || std::string(key) == "error";
    EXPECT_EQ(result.ok(), optional) << result.error();
    if (!optional) {
      EXPECT_EQ(result.error(), "missing field `" + std::string(key) + "`");
    }
  }
}

struct Accepted {
  const char* name;
  std::string text;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  SceneReport (*expected)();
};

class AcceptedReport : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedReport, DecodesToTheRecord) {
  auto result = read(GetParam().text);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), GetParam().expected());
}

// Keys may come in any order, and unknown ones are ignored with whatever type they have. Names are
// case-sensitive, so "Phase":7 is unknown and does not clash with phase. Fields that an expected
// record does not set rely on the defaults of SceneReport, such as zero sizes and an empty clock
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedReport,
    ::testing::Values(
        Accepted{"page_object", object_text(), running_report},
        Accepted{"eleven_values_in_field_order", array_text(11), running_report},
        Accepted{"keys_in_another_order", R"({"error":null,"renderedAt":"2026-03-01T02:20:30.456Z","overflow":false,
                   "secondsOfDay":37230,"clockText":"此刻 · 本地时间10:20","phase":"active","activeId":"task-02",
                   "dpr":1.25,"height":1080,"width":1920,"generation":7})",
                 running_report},
        Accepted{"unknown_keys_of_any_type", object_text("", nullptr, R"("newField":{"a":[1,null]},"Phase":7,"x":null)"),
                 running_report},
        Accepted{"without_active_id_and_error",
                 R"({"generation":1,"width":0,"height":0,"dpr":1,"phase":"loading","clockText":"",
                     "secondsOfDay":0,"overflow":true,"renderedAt":"t"})",
                 [] {
                   SceneReport r;
                   r.generation = 1;
                   r.dpr = 1;
                   r.phase = "loading";
                   r.overflow = true;
                   r.rendered_at = "t";
                   return r;
                 }},
        Accepted{"load_error", object_text("error", R"("桌面配置不能超过 15 MiB。")"),
                 [] {
                   SceneReport r = running_report();
                   r.error = "桌面配置不能超过 15 MiB。";
                   return r;
                 }},
        // The host checks no ranges or names: those are the page's.
        Accepted{"values_out_of_page_range",
                 R"({"generation":18446744073709551615,"width":-3.5,"height":1e3,"dpr":0,"activeId":"",
                     "phase":"sleeping","clockText":"x","secondsOfDay":4294967295,"overflow":false,
                     "renderedAt":"yesterday","error":""})",
                 [] {
                   SceneReport r;
                   // 2^64 - 1, the largest generation that fits.
                   r.generation = 18446744073709551615u;
                   r.width = -3.5;
                   r.height = 1000;
                   r.dpr = 0;
                   // An empty string is a value of its own and must not turn into the missing
                   // value that null gives.
                   r.active_id = "";
                   r.phase = "sleeping";
                   r.clock_text = "x";
                   r.seconds_of_day = 4294967295u;
                   r.rendered_at = "yesterday";
                   r.error = "";
                   return r;
                 }},
        Accepted{"a_day_and_more_of_seconds", object_text("secondsOfDay", "86400"),
                 [] {
                   SceneReport r = running_report();
                   // 24 * 3600 = 86400, one past the last second of an ordinary day, and still
                   // accepted.
                   r.seconds_of_day = 86400;
                   return r;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneReportJson, WritesAllElevenKeysWithNullsForNoValue) {
  // activeId is left out and an unknown key is added: the first must come back as null, the second
  // must be gone from the output.
  auto decoded = read(object_text("activeId", nullptr, R"("newField":1)"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // Keys are sorted. Width and height are floating-point fields, so 1920 is written as 1920.0,
  // while generation and secondsOfDay stay integers.
  EXPECT_EQ(dump_compact(scene_report_json(decoded.value())),
            R"({"activeId":null,"clockText":"此刻 · 本地时间10:20","dpr":1.25,"error":null,"generation":7,)"
            R"("height":1080.0,"overflow":false,"phase":"active","renderedAt":"2026-03-01T02:20:30.456Z",)"
            R"("secondsOfDay":37230,"width":1920.0})");
}

TEST(SceneReportJson, ReadsBackToTheSameRecord) {
  SceneReport report = running_report();
  report.error = "无法读取配置";
  // A double cannot hold 2^64 - 1 exactly, so the comparison would fail if the number passed
  // through one on the way out or back.
  report.generation = 18446744073709551615u;
  auto text = dump_compact(scene_report_json(report));
  auto again = read(text);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), report);
}

}  // namespace

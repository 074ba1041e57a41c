/*
 * Checks validate_native_snapshot by building a JSON backup document that passes, editing it, and
 * comparing the outcome with an exact message. A table drives one parameterised test: each row
 * picks the image or the gradient document, applies a change to a fresh copy, and gives the
 * expected error or success. The tests after the table work on raw text instead, covering the byte
 * limit, unreadable JSON and the value handed back. The two base documents must stay valid, since
 * a rule that rejects them upsets many rows at once.
 */
#include "model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json.h"

namespace {

using korvane::model::validate_native_snapshot;
using nlohmann::json;

// Encodes three bytes as four characters and pads the last group. The 17 bytes of kPng give five
// full groups and two left over, so the text has 24 characters and ends in one "=". Empty input
// gives an empty string.
std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The size is unsigned, so the test adds to i; size() - 2 would wrap to a huge number for inputs
  // of zero or one byte.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop bytes above 0x7F, such as the leading 0x89 of kPng, from being sign-extended
    // where char is signed, which would set bits beyond the 24 used here.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    // With at most 24 bits in v, v >> 18 is already within 0 to 63 and needs no mask, unlike the
    // lower groups.
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  // The loop leaves zero, one or two bytes. With zero, neither branch runs and no padding is
  // added.
  if (bytes.size() - i == 1) {
    // One byte fills 8 of the 12 bits in two characters, and the other four stay zero: "A" (0x41)
    // becomes "QQ==".
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    // Two bytes fill 16 of the 18 bits in three characters, and the last two stay zero: "AB"
    // becomes "QUI=".
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

// Eight signature bytes and nine of filler, 17 in all. It is not a decodable picture, so a
// validator that decoded images would reject the base document.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("IHDR-rest");
const std::string kJpeg = "\xFF\xD8\xFF\xE0JFIF";

// Builds one task without checking it, so cases can pass bad bounds or an empty title. Unique ids
// and non-overlapping times are up to the caller.
json item(const std::string& id, unsigned start, unsigned end, const std::string& title = "Task") {
  return {{"id", id}, {"title", title}, {"startMinute", start}, {"endMinute", end}, {"icon", "dot"}};
}

// A document that passes, with an image background; each case breaks one thing.
json image_document() {
  // The tasks meet at minute 600 and still pass, so an end minute is exclusive. Width 3840 and
  // height 1 are edge values that must be accepted. byteLength counts the decoded bytes, 17, not
  // the base64 text. The extra braces around the asset make "assets" an array holding one object.
  return {
      {"format", "vantrel.backup"},
      {"schemaVersion", 1},
      {"appVersion", "0.2.14"},
      {"exportedAt", "2026-01-01T00:00:00.000Z"},
      {"config",
       {{"schemaVersion", 1},
        {"schedule",
         {{"repeat", "daily"}, {"timeZoneMode", "system"}, {"items", {item("a", 540, 600), item("b", 600, 660)}}}},
        {"appearance", {{"background", {{"kind", "image"}, {"assetId", "bg"}}}, {"cardOpacity", 7}}}}},
      {"assets",
       {{{"id", "bg"},
         {"mime", "image/png"},
         {"dataUrl", "data:image/png;base64," + b64(kPng)},
         {"byteLength", kPng.size()},
         {"width", 3840},
         {"height", 1}}}},
  };
}

// Derives from the image document, so the two differ only in background and assets and share the
// same valid schedule.
json gradient_document() {
  json d = image_document();
  // Replacing the whole object also drops assetId; a gradient that still named an asset would be
  // rejected.
  d["config"]["appearance"]["background"] = {{"kind", "gradient"}};
  // The key stays, as an empty array, because a document without it fails with "Missing assets".
  d["assets"] = json::array();
  return d;
}

// Sets the value at a JSON pointer given as text, parsing `raw` so that
// number tokens like 540.0 keep their form.
std::function<void(json&)> set(const std::string& pointer, const std::string& raw) {
  // Parsing happens when the change runs, not when the table is built, and raw must be JSON text,
  // so strings carry their own quotes. Capturing by value keeps both arguments alive until then.
  // On a mutable document operator[] creates an absent last member, which is how the gradient
  // cases gain an assetId.
  return [=](json& d) { d[json::json_pointer(pointer)] = korvane::json::parse_strict(raw).value(); };
}
std::function<void(json&)> erase(const std::string& parent, const std::string& key) {
  // An empty parent addresses the root, so erase("", "config") removes a top-level member. The
  // parent must be an object, since erasing by key throws on other types.
  return [=](json& d) { d[json::json_pointer(parent)].erase(key); };
}

struct Case {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  // True starts from gradient_document, false from image_document.
  bool gradient;
  // Edits the document in place and may replace even its root, as root_is_array does.
  std::function<void(json&)> change;
  const char* message;  // nullptr: passes
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is printed by name rather
// than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NativeSnapshot : public ::testing::TestWithParam<Case> {};

TEST_P(NativeSnapshot, FirstFailingRuleGivesItsMessage) {
  const Case& c = GetParam();
  json doc = c.gradient ? gradient_document() : image_document();
  c.change(doc);
  // The edited document goes back to text because the validator takes text. A float keeps its
  // decimal point when dumped, so 1.0 does not turn into the integer 1 on the way.
  auto r = validate_native_snapshot(doc.dump());
  if (c.message == nullptr) {
    // The streamed part is evaluated only if the expectation fails, so error() is not called on a
    // passing result.
    EXPECT_TRUE(r.ok()) << r.error();
  } else {
    // ASSERT leaves the test here if validation passed, so error() below is read only from a
    // failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// The MIME type here is independent of the asset's "mime" member. A case that changes the type
// must set both, or it meets the data URL rule first.
std::string asset_url(const std::string& mime, const std::string& bytes) { return "data:" + mime + ";base64," + b64(bytes); }
// Dumping adds the quotes and escapes that set() needs: a line break in a payload is written as \n
// and parsed back into a real one.
std::string quoted(const std::string& s) { return json(s).dump(); }
// Makes n valid tasks with distinct ids and five-minute gaps; the thirteenth, t12, runs from 120
// to 125.
std::string items_of(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(item("t" + std::to_string(i), i * 10, i * 10 + 5));
  return list.dump();
}

const auto kItems = "/config/schedule/items";

// Limits are tested from both sides, such as 128 and 129 code points for an id or 1440 and 1441
// for an end minute. A few rows break two rules to pin their order: item_rules_before_overlap has
// an overlap and a later empty title, and expects the title's message. Reordering checks in the
// validator can therefore fail rows even when each rule still works.
INSTANTIATE_TEST_SUITE_P(
    Rules, NativeSnapshot,
    ::testing::Values(
        Case{"image_document_passes", false, [](json&) {}, nullptr},
        Case{"gradient_document_passes", true, [](json&) {}, nullptr},
        Case{"root_is_array", false, [](json& d) { d = json::array({d}); }, "Unsupported snapshot schema"},
        Case{"other_format", false, set("/format", "\"vantrel.other\""), "Unsupported snapshot schema"},
        Case{"schema_version_written_as_float", false, set("/schemaVersion", "1.0"), "Unsupported snapshot schema"},
        Case{"config_schema_version_2", false, set("/config/schemaVersion", "2"), "Unsupported snapshot schema"},
        Case{"no_config", false, erase("", "config"), "Unsupported snapshot schema"},
        Case{"no_schedule", false, erase("/config", "schedule"), "Unsupported schedule mode"},
        Case{"weekly_repeat", false, set("/config/schedule/repeat", "\"weekly\""), "Unsupported schedule mode"},
        Case{"fixed_time_zone", false, set("/config/schedule/timeZoneMode", "\"utc\""), "Unsupported schedule mode"},
        Case{"no_items", false, erase("/config/schedule", "items"), "Missing schedule"},
        Case{"items_is_object", false, set(kItems, "{}"), "Missing schedule"},
        Case{"empty_items", false, set(kItems, "[]"), nullptr},
        Case{"twelve_items", false, set(kItems, items_of(12)), nullptr},
        Case{"thirteen_items_even_if_first_is_broken", false,
             [](json& d) {
               set(kItems, items_of(13))(d);
               // The list now breaks two rules, too many items and a missing id. Expecting "Too
               // many tasks" requires the count to be checked before the items.
               d["config"]["schedule"]["items"][0].erase("id");
             },
             "Too many tasks"},
        Case{"item_not_object", false, set("/config/schedule/items/0", "7"), "Missing task ID"},
        Case{"numeric_id", false, set("/config/schedule/items/0/id", "5"), "Missing task ID"},
        Case{"no_title", false, erase("/config/schedule/items/0", "title"), "Missing task title"},
        Case{"start_written_as_float", false, set("/config/schedule/items/0/startMinute", "540.0"), "Invalid start time"},
        Case{"start_with_exponent", false, set("/config/schedule/items/0/startMinute", "5.4e2"), "Invalid start time"},
        Case{"negative_end", false, set("/config/schedule/items/0/endMinute", "-1"), "Invalid end time"},
        Case{"empty_id", false, set("/config/schedule/items/0/id", "\"\""), "Invalid task bounds or duplicate ID"},
        Case{"id_of_spaces", false, set("/config/schedule/items/0/id", "\"   \""), nullptr},
        Case{"id_128_code_points", false, set("/config/schedule/items/0/id", quoted([] {
               std::string s;
               // Each character takes three bytes in UTF-8, so this id is 384 bytes long yet
               // passes: the limit of 128 counts code points.
               for (int i = 0; i < 128; ++i) s += "日";
               return s;
             }())),
             nullptr},
        Case{"id_129_code_points", false, set("/config/schedule/items/0/id", quoted(std::string(129, 'x'))),
             "Invalid task bounds or duplicate ID"},
        Case{"ids_differ_by_case", false, set("/config/schedule/items/1/id", "\"A\""), nullptr},
        Case{"duplicate_id", false, set("/config/schedule/items/1/id", "\"a\""), "Invalid task bounds or duplicate ID"},
        Case{"title_of_spaces", false, set("/config/schedule/items/0/title", "\"\\u3000 \\t\""),
             "Invalid task bounds or duplicate ID"},
        Case{"title_40_code_points_with_blanks", false,
             set("/config/schedule/items/0/title", quoted(" " + std::string(38, 'x') + " ")), nullptr},
        Case{"title_41_code_points", false, set("/config/schedule/items/0/title", quoted(" " + std::string(39, 'x') + " ")),
             "Invalid task bounds or duplicate ID"},
        Case{"whole_day", false, set(kItems, json::array({item("d", 0, 1440)}).dump()), nullptr},
        Case{"end_past_midnight", false, set(kItems, json::array({item("d", 0, 1441)}).dump()),
             "Invalid task bounds or duplicate ID"},
        Case{"start_equals_end", false, set("/config/schedule/items/0/endMinute", "540"),
             "Invalid task bounds or duplicate ID"},
        Case{"overlap", false, set("/config/schedule/items/1/startMinute", "599"), "Schedule overlap"},
        Case{"overlap_in_reverse_order", false, set(kItems, json::array({item("b", 599, 660), item("a", 540, 600)}).dump()),
             "Schedule overlap"},
        Case{"overlap_hidden_behind_a_long_item", false,
             set(kItems, json::array({item("x", 0, 1000), item("y", 10, 20), item("z", 30, 40)}).dump()),
             "Schedule overlap"},
        Case{"item_rules_before_overlap", false,
             set(kItems, json::array({item("a", 0, 100), item("b", 50, 150), item("c", 200, 300, "")}).dump()),
             "Invalid task bounds or duplicate ID"},
        Case{"no_assets", false, erase("", "assets"), "Missing assets"},
        Case{"no_assets_and_no_background", false,
             [](json& d) {
               // With the background gone as well, the expected message shows that assets are
               // looked at before the background.
               d.erase("assets");
               d["config"].erase("appearance");
             },
             "Missing assets"},
        Case{"gradient_with_asset", true, [](json& d) { d["assets"] = image_document()["assets"]; },
             "Missing or inconsistent background asset"},
        Case{"gradient_with_asset_id", true, set("/config/appearance/background/assetId", "\"bg\""),
             "Missing or inconsistent background asset"},
        Case{"gradient_with_null_asset_id", true, set("/config/appearance/background/assetId", "null"), nullptr},
        Case{"image_without_asset", false, set("/assets", "[]"), "Missing or inconsistent background asset"},
        Case{"image_with_two_assets", false, [](json& d) { d["assets"].push_back(d["assets"][0]); },
             "Missing or inconsistent background asset"},
        Case{"asset_id_differs_in_case", false, set("/config/appearance/background/assetId", "\"BG\""),
             "Missing or inconsistent background asset"},
        Case{"asset_id_of_other_type", false,
             [](json& d) {
               // The string "1" and the number 1 must not match, so ids are compared without
               // converting types.
               d["config"]["appearance"]["background"]["assetId"] = "1";
               d["assets"][0]["id"] = 1;
             },
             "Missing or inconsistent background asset"},
        Case{"empty_ids_match", false,
             [](json& d) {
               d["config"]["appearance"]["background"]["assetId"] = "";
               d["assets"][0]["id"] = "";
             },
             nullptr},
        Case{"no_kind", false, erase("/config/appearance/background", "kind"), "Missing or inconsistent background asset"},
        Case{"no_mime", false, erase("/assets/0", "mime"), "Missing asset MIME"},
        Case{"gif", false, set("/assets/0/mime", "\"image/gif\""), "Unsupported asset MIME"},
        Case{"png_in_capitals", false, set("/assets/0/mime", "\"IMAGE/PNG\""), "Unsupported asset MIME"},
        Case{"url_mime_differs", false, set("/assets/0/mime", "\"image/jpeg\""), "Invalid asset data URL"},
        Case{"url_with_charset", false,
             set("/assets/0/dataUrl", quoted("data:image/png;charset=utf-8;base64," + b64(kPng))), "Invalid asset data URL"},
        Case{"payload_without_padding", false,
             set("/assets/0/dataUrl", quoted("data:image/png;base64," + b64(kPng + "x").substr(0, b64(kPng + "x").size() - 2))),
             "Invalid asset base64"},
        Case{"payload_with_line_break", false,
             set("/assets/0/dataUrl", quoted("data:image/png;base64," + b64(kPng).insert(4, "\n"))), "Invalid asset base64"},
        Case{"payload_url_safe_alphabet", false, set("/assets/0/dataUrl", quoted("data:image/png;base64,iVBO-_==")),
             "Invalid asset base64"},
        Case{"payload_nonzero_unused_bits", false, set("/assets/0/dataUrl", quoted("data:image/png;base64,QR==")),
             "Invalid asset base64"},
        Case{"empty_payload", false, set("/assets/0/dataUrl", quoted("data:image/png;base64,")), "Invalid asset length"},
        Case{"byte_length_off_by_one", false, set("/assets/0/byteLength", std::to_string(kPng.size() + 1)),
             "Invalid asset length"},
        Case{"byte_length_as_float", false, set("/assets/0/byteLength", std::to_string(kPng.size()) + ".0"),
             "Invalid asset length"},
        Case{"width_zero", false, set("/assets/0/width", "0"), "Invalid asset dimensions"},
        Case{"width_3841", false, set("/assets/0/width", "3841"), "Invalid asset dimensions"},
        Case{"width_as_float", false, set("/assets/0/width", "1920.0"), "Invalid asset dimensions"},
        Case{"height_as_string", false, set("/assets/0/height", "\"1920\""), "Invalid asset dimensions"},
        Case{"jpeg_bytes_declared_png", false,
             [](json& d) {
               // URL, "mime" and byteLength all agree, so the only thing left to reject is the
               // JPEG header under a PNG type.
               d["assets"][0]["dataUrl"] = asset_url("image/png", kJpeg);
               d["assets"][0]["byteLength"] = kJpeg.size();
             },
             "Invalid asset image header"},
        Case{"jpeg", false,
             [](json& d) {
               // All three members change together; leaving any one at its PNG value would trip an
               // earlier rule instead of reaching the header.
               d["assets"][0]["mime"] = "image/jpeg";
               d["assets"][0]["dataUrl"] = asset_url("image/jpeg", kJpeg);
               d["assets"][0]["byteLength"] = kJpeg.size();
             },
             nullptr},
        Case{"webp_of_11_bytes", false,
             [](json& d) {
               d["assets"][0]["mime"] = "image/webp";
               // One byte short of the 12 that hold "RIFF", a four-byte size and "WEBP".
               d["assets"][0]["dataUrl"] = asset_url("image/webp", "RIFF1234WEB");
               d["assets"][0]["byteLength"] = 11;
             },
             "Invalid asset image header"},
        Case{"webp_header_of_12_bytes", false,
             [](json& d) {
               d["assets"][0]["mime"] = "image/webp";
               // The explicit length keeps the zero byte, where a plain literal would end after
               // five bytes. The size field does not match the data, and the case still passes, so
               // only the two markers matter.
               d["assets"][0]["dataUrl"] = asset_url("image/webp", std::string("RIFF\xff\x00\x01\x02WEBP", 12));
               d["assets"][0]["byteLength"] = 12;
             },
             nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeSnapshotText, SizeIsCheckedInBytesBeforeParsing) {
  const std::size_t limit = korvane::model::kMaxSnapshotBytes;
  std::string doc = gradient_document().dump();
  // Pad with whitespace inside the value so the text stays valid JSON.
  std::string at_limit = doc + std::string(limit - doc.size(), ' ');
  EXPECT_TRUE(validate_native_snapshot(at_limit).ok());
  // The limit is inclusive: exactly kMaxSnapshotBytes passes, and one more space fails.
  EXPECT_EQ(validate_native_snapshot(at_limit + " ").error(), "Snapshot exceeds 15 MiB");
  // This text is also broken JSON, so getting the size message proves that the length is tested
  // before parsing.
  EXPECT_EQ(validate_native_snapshot(std::string(limit + 1, '{')).error(), "Snapshot exceeds 15 MiB");
  // A three-byte character counts three bytes.
  std::string wide = doc + std::string(limit - doc.size() - 2, ' ') + "日";
  // Two fewer spaces plus a three-byte character make limit + 1 bytes but only limit - 1
  // characters, so counting characters would let it through.
  EXPECT_EQ(validate_native_snapshot(wide).error(), "Snapshot exceeds 15 MiB");
}

TEST(NativeSnapshotText, UnreadableTextIsInvalidJson) {
  const std::string doc = gradient_document().dump();
  // Explicit lengths keep the zero bytes; a reader stopping at the first one would see a valid
  // document. The last entry repeats a key whose second value is the right format, so the parser
  // must refuse duplicates rather than keep the last.
  const std::string cases[] = {
      "",
      doc + " x",
      doc + std::string("\0{\"a\":", 6),
      doc + std::string(" \0", 2),
      "\xEF\xBB\xBF" + doc,
      std::string(200000, '[') + std::string(200000, ']'),
      R"({"format":"other","format":"vantrel.backup"})",
  };
  for (const auto& text : cases) {
    // Cut to 40 characters because the nested-array text is 400,000 long.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(validate_native_snapshot(text).error(), "Invalid JSON snapshot");
  }
}

TEST(NativeSnapshotText, PassingDocumentComesBackWhole) {
  json doc = image_document();
  // An unknown icon, a malformed date and an extra member are not grounds for rejection, and they
  // must survive in the result.
  doc["config"]["schedule"]["items"][0]["icon"] = "unicorn";
  doc["config"]["updatedAt"] = "not a date";
  doc["extra"] = {{"nested", true}};
  auto r = validate_native_snapshot(doc.dump());
  ASSERT_TRUE(r.ok()) << r.error();
  // Compares against the document as edited, so dropping or normalising a field in the validator
  // fails here.
  EXPECT_TRUE(korvane::json::same_value(r.value(), doc));
  EXPECT_EQ(r.value()["config"]["appearance"]["cardOpacity"], 7);
}

}  // namespace

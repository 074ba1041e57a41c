/*
 * Pins down what the JSON layer accepts and how it compares values. The strict parser must take
 * exactly one complete value and refuse whatever a lenient reader might let pass, such as
 * duplicate keys, text after a NUL or excessive depth. The other tests cover what callers build on
 * afterwards: number kinds, key order in compact output, equality that respects types, and lookups
 * that yield null instead of failing.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <string>

using korvane::json::Json;
using korvane::json::parse_strict;
using korvane::json::same_value;

namespace {

struct ParseCase {
  // Also becomes part of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  bool accepted;
};

class StrictParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StrictParse, AcceptsOnlyOneCleanValue) {
  const auto& c = GetParam();
  auto r = parse_strict(c.text);
  EXPECT_EQ(r.ok(), c.accepted) << r.error();
}

// Gives valid JSON of exactly this depth, so only the depth limit can be the reason for a refusal.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts with a NUL byte state their length, because a string built from the bare literal would
// stop at that byte. The first has 7 bytes of valid object, the NUL and 5 more bytes, 13 in all.
// The escaped form is accepted because the text itself then contains no NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictParse,
    ::testing::Values(ParseCase{"object", R"({"a":1,"b":[true,null]})", true},
                      ParseCase{"surrounding_whitespace", " \n\t{}\r\n ", true},
                      ParseCase{"empty", "", false}, ParseCase{"trailing_text", "{} x", false},
                      ParseCase{"two_values", "1 2", false},
                      ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
                      ParseCase{"duplicate_key", R"({"a":1,"a":2})", false},
                      ParseCase{"duplicate_key_nested", R"({"x":{"k":1,"k":1}})", false},
                      ParseCase{"same_key_in_siblings", R"([{"k":1},{"k":2}])", true},
                      ParseCase{"comment", "{} // no", false},
                      // The reader used to take a NUL byte for the end of the text.
                      ParseCase{"nul_then_partial_value", std::string("{\"a\":1}\0{\"a\":", 13), false},
                      ParseCase{"number_then_nul", std::string("0\0", 2), false},
                      ParseCase{"nul_after_whitespace", std::string("[] \0", 4), false},
                      ParseCase{"nul_alone", std::string("\0", 1), false},
                      ParseCase{"nul_inside_string", std::string("\"a\0b\"", 5), false},
                      ParseCase{"escaped_nul_inside_string", R"("a\u0000b")", true},
                      ParseCase{"invalid_utf8_in_string", "\"\xC3\x28\"", false},
                      ParseCase{"depth_at_limit", nested(korvane::json::kMaxDepth), true},
                      ParseCase{"depth_past_limit", nested(korvane::json::kMaxDepth + 1), false},
                      ParseCase{"very_deep", nested(1'000'000), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictParse, KeepsNumberKinds) {
  // `big` is the largest unsigned 64-bit value and keeps its kind; `over` is one higher, no longer
  // fits and is not an unsigned integer.
  auto r = parse_strict(R"({"u":5,"f":5.0,"e":5e0,"n":-5,"big":18446744073709551615,"over":18446744073709551616})");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& j = r.value();
  EXPECT_TRUE(korvane::json::is_unsigned_integer(j["u"]));
  EXPECT_FALSE(korvane::json::is_unsigned_integer(j["f"]));
  EXPECT_FALSE(korvane::json::is_unsigned_integer(j["e"]));
  EXPECT_FALSE(korvane::json::is_unsigned_integer(j["n"]));
  EXPECT_TRUE(korvane::json::is_unsigned_integer(j["big"]));
  EXPECT_FALSE(korvane::json::is_unsigned_integer(j["over"]));
}

TEST(StrictParse, ObjectKeysComeOutInByteOrder) {
  auto r = parse_strict(R"({"b":1,"a":2,"\u00e9":3,"Z":4})");
  ASSERT_TRUE(r.ok());
  // Upper case sorts before lower case, and the two UTF-8 bytes of the accented letter, starting
  // with C3, sort after ASCII.
  EXPECT_EQ(korvane::json::dump_compact(r.value()), "{\"Z\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}");
}

struct EqualityCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(SameValue, TypesMustMatch) {
  const EqualityCase cases[] = {
      {"5", "5", true},
      {"5", "5.0", false},
      {"5.0", "5e0", true},
      {"\"5\"", "5", false},
      {"null", "false", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"[1,2]", "[2,1]", false},
      {"[[3]]", "[[3]]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_value(Json::parse(c.a), Json::parse(c.b)), c.equal);
  }
  EXPECT_TRUE(same_value(Json(-0), Json::parse("0")));
  // Signed or unsigned storage does not matter as long as the number is the same.
  EXPECT_TRUE(same_value(Json(std::int64_t{7}), Json(std::uint64_t{7})));
  // Both have the same 64 bits, so a comparison that merely casts would call them equal.
  EXPECT_FALSE(same_value(Json(std::int64_t{-1}), Json(std::uint64_t{18446744073709551615ull})));
}

TEST(Member, MissingReadsAsNull) {
  Json doc = Json::parse(R"({"config":{"x":1},"list":[1]})");
  EXPECT_EQ(korvane::json::member(korvane::json::member(doc, "config"), "x"), 1);
  // The first lookup already gives null, and looking into null gives null again, so a chain needs
  // no checks between its steps.
  EXPECT_TRUE(korvane::json::member(korvane::json::member(doc, "absent"), "x").is_null());
  EXPECT_TRUE(korvane::json::member(doc["list"], "x").is_null());
}

}  // namespace

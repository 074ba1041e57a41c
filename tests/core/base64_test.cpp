/*
 * Checks base64 in two forms: standard text with padding, by round trip, and the unpadded URL-safe
 * form, by a table of accepted and refused texts.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane::base64;

namespace {

TEST(Base64, EncodeGivesTheOneTextTheStrictDecoderAccepts) {
  std::string bytes;
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decode_strict(text), bytes);
    // Appended after the checks, so the lengths tested run from 0 to 7 and cover each padding
    // case. At n = 6 the sum is 0x102, and the cast keeps 0x02.
    bytes.push_back(static_cast<char>(0xF0 + n * 3));
  }
  // The 16 bits split into 62, 63 and 60, the last filled with two zero bits, which gives "+",
  // "/", "8" and one "=".
  EXPECT_EQ(encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, UrlSafeUnpaddedDecodingIsStrict) {
  struct Case {
    const char* text;
    const char* bytes;  // null: refused
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"e30", "{}"},
           Case{"-_8", "\xFB\xFF"},
           Case{"YWJj", "abc"},
           Case{"YQ", "a"},
           Case{"e30=", nullptr},   // padding
           Case{"+/8", nullptr},    // standard alphabet
           Case{"e31", nullptr},    // unused bits set
           Case{"YR", nullptr},     // unused bits set
           Case{"YWJjZ", nullptr},  // a length no byte string has
           Case{"e3 0", nullptr},
       }) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_url_unpadded(c.text);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(decoded.has_value());
    } else {
      EXPECT_EQ(decoded, std::string(c.bytes));
    }
  }
}

}  // namespace

/*
 * Checks that UTF-8 text survives the way into a path and back byte for byte, and that a path
 * without a text form is reported as such yet can still be shown.
 */
#include "path_text.h"

#include <gtest/gtest.h>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

TEST(PathText, TextRoundTripsExactly) {
  const std::string text = "dir/青岚 晨笺/é/\xF0\x9F\x93\x85.json";
  fs::path path = path_from_utf8(text);
  EXPECT_EQ(exact_utf8(path), text);
  EXPECT_EQ(display_utf8(path), text);
}

TEST(PathText, PathWithoutTextFormHasNoExactTextAndShowsReplacement) {
#ifdef _WIN32
  fs::path path(std::wstring(L"dir\\a") + wchar_t(0xD800) + L"b");
  const std::string shown = "dir\\a\xEF\xBF\xBD" "b";
#else
  // FF occurs in no UTF-8 text, and the split literal keeps b from being read as a further hex
  // digit.
  fs::path path(std::string("dir/a\xFF" "b"));
  const std::string shown = "dir/a\xEF\xBF\xBD" "b";
#endif
  EXPECT_FALSE(exact_utf8(path).has_value());
  EXPECT_EQ(display_utf8(path), shown);
}

}  // namespace

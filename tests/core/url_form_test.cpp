/*
 * Feeds query strings to the form parser and compares the resulting pairs in order, duplicates
 * included. Broken escapes and missing names or values still give pairs.
 */
#include "url_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvane::url::form_pairs;
using korvane::url::FormPair;

namespace {

struct FormCase {
  std::string query;
  std::vector<FormPair> pairs;
};

TEST(FormPairs, DecodeLikeABrowserAndKeepEveryPair) {
  // Only the first = splits a pair, so a=b=c has the value b=c. Splitting comes before decoding,
  // so %26 ends up as a plain & inside a value.
  for (const FormCase& c : std::vector<FormCase>{
           {"", {}},
           {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
           {"&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
           {"a", {{"a", ""}}},
           {"=1", {{"", "1"}}},
           {"a=b=c", {{"a", "b=c"}}},
           {"+%20x=%2B%26", {{"  x", "+&"}}},
           {"%c3%A9=%00", {{"\xC3\xA9", std::string(1, '\0')}}},
           {"a=%zz&b=%4&c=%", {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}}},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(form_pairs(c.query), c.pairs);
  }
}

}  // namespace

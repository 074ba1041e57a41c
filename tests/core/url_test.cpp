#include "url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace korvane;

namespace {

struct UrlCase {
  const char* text;
  bool accepted;
  std::optional<std::string> host;  // when accepted
  std::string path;                 // when accepted
};

class UrlReading : public ::testing::TestWithParam<UrlCase> {};

// What is accepted writes back to a text that reads as the same URL.
TEST_P(UrlReading, ReadsHostAndPathAndWritesBackTheSameUrl) {
  const UrlCase& c = GetParam();
  auto read = url::parse(c.text);
  ASSERT_EQ(read.ok(), c.accepted) << c.text << (read.ok() ? "" : ": " + read.error());
  if (!c.accepted) return;
  EXPECT_EQ(read.value().host, c.host);
  EXPECT_EQ(read.value().path, c.path);
  auto again = url::parse(url::serialize(read.value()));
  ASSERT_TRUE(again.ok()) << url::serialize(read.value());
  EXPECT_EQ(url::serialize(again.value()), url::serialize(read.value()));
  EXPECT_EQ(again.value().host, read.value().host);
  EXPECT_EQ(again.value().path, read.value().path);
  EXPECT_EQ(again.value().query, read.value().query);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlReading,
    ::testing::Values(UrlCase{"https://Plan.Example:443", true, "plan.example", "/"},
                      UrlCase{"http://[::1]:8787/v1?x#y", true, "[::1]", "/v1"},
                      UrlCase{"korvane-desktop://Wake/id?v=1", true, "Wake", "/id"},
                      // Another scheme may leave the host empty or out.
                      UrlCase{"korvane-desktop:///id?v=1", true, "", "/id"},
                      UrlCase{"korvane-desktop:/id?v=1", true, std::nullopt, "/id"},
                      UrlCase{"korvane-desktop:id?v=1", true, std::nullopt, "id"},
                      UrlCase{"korvane-desktop:", true, std::nullopt, ""},
                      UrlCase{"korvane-desktop://", true, "", ""},
                      // An empty host with anything else in the authority is no URL.
                      UrlCase{"korvane-desktop://@/id", false, {}, ""},
                      UrlCase{"korvane-desktop://me@/id", false, {}, ""},
                      UrlCase{"korvane-desktop://:1/id", false, {}, ""},
                      // http(s) always needs a host.
                      UrlCase{"https:///x", false, {}, ""}, UrlCase{"https:/x", false, {}, ""},
                      UrlCase{"https:x", false, {}, ""}, UrlCase{"https://", false, {}, ""},
                      UrlCase{"no-colon", false, {}, ""}, UrlCase{"1a://x", false, {}, ""}));

}  // namespace

/*
 * Checks how a record's list of processed deliveries is filtered against a fixed time, and how a
 * page's save is merged with the host's stored copy. The filter returns the live, well-formed
 * entries. The merge rewrites the page's record in place and, when both sides name the same
 * connection, puts the host's live entries ahead of the page's other live ones.
 */
#include "transaction.h"

#include <gtest/gtest.h>

using namespace korvane;
using json::Json;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(TransactionHistory, CountsOnlyLiveEntriesInStoredOrder) {
  // Two of the five entries survive. "expires-now" equals kNow, and an entry must expire strictly
  // later to be live; "fraction" is later but written as a floating-point number; the fourth has a
  // numeric id. Additional members such as "extra" are kept.
  const Json record = Json::parse(R"({"processed":[
    {"expiresAt":1700000000001,"id":"b"},
    {"expiresAt":1700000000000,"id":"expires-now"},
    {"expiresAt":1700000000005.0,"id":"fraction"},
    {"expiresAt":1700000000009,"id":7},
    {"expiresAt":1700000000002,"id":"a","extra":true}]})");
  EXPECT_EQ(Json(transaction::history(record, kNow)),
            Json::parse(R"([{"expiresAt":1700000000001,"id":"b"},{"expiresAt":1700000000002,"id":"a","extra":true}])"));

  // A missing list, an object in place of the list and a null record all give an empty history,
  // not a failure.
  for (const char* without : {R"({})", R"({"processed":{"id":"a"}})", "null"}) {
    SCOPED_TRACE(without);
    EXPECT_TRUE(transaction::history(Json::parse(without), kNow).empty());
  }
}

TEST(TransactionHistory, KeepsTheHostsDeliveriesWhenThePageSavesTheSameConnection) {
  struct Case {
    const char* rule;
    const char* page;
    const char* stored;
    // In the first case h1 is on both sides and appears once, in the host's position; p exists
    // only on the page and comes last; "old" and "gone" have expired and are dropped.
    const char* merged;
  } cases[] = {
      {"the host's latest entry stays first, the page's other live ones follow",
       R"({"connection":{"id":"c1"},"processed":[{"expiresAt":1700000000009,"id":"p"},
          {"expiresAt":1700000000009,"id":"h1"},{"expiresAt":1,"id":"old"}]})",
       R"({"connection":{"id":"c1"},"processed":[{"expiresAt":1700000000009,"id":"h1"},
          {"expiresAt":1700000000009,"id":"h2"},{"expiresAt":5,"id":"gone"}]})",
       R"({"connection":{"id":"c1"},"processed":[{"expiresAt":1700000000009,"id":"h1"},
          {"expiresAt":1700000000009,"id":"h2"},{"expiresAt":1700000000009,"id":"p"}]})"},
      {"a new connection keeps its list exactly as sent, expired entries too",
       R"({"connection":{"id":"c2"},"processed":[{"expiresAt":1,"id":"old"},"junk"]})",
       R"({"connection":{"id":"c1"},"processed":[{"expiresAt":1700000000009,"id":"h1"}]})",
       R"({"connection":{"id":"c2"},"processed":[{"expiresAt":1,"id":"old"},"junk"]})"},
      {"an id of another type is another connection",
       R"({"connection":{"id":1},"processed":[]})", R"({"connection":{"id":1.0},"processed":[]})",
       R"({"connection":{"id":1},"processed":[]})"},
      {"a record without connection after none stored gets the live history",
       R"({"processed":[{"expiresAt":1,"id":"old"}]})", "null", R"({"processed":[]})"},
      {"a cleared record stays cleared", "null", "null", "null"},
      {"a record that is no object is stored as sent", R"(["x"])", "null", R"(["x"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Both input and output of the merge, so it cannot be const.
    Json page = Json::parse(c.page);
    transaction::merge_history(page, Json::parse(c.stored), kNow);
    EXPECT_TRUE(json::same_value(page, Json::parse(c.merged))) << page.dump();
  }
}

}  // namespace

/*
 * Checks the rules by which korvane::connection accepts a delivery, notes it in the stored record
 * and later matches its receipt. The helpers build a record, a snapshot and a delivery that agree
 * with each other, and the table rows then spoil one aspect at a time. The value that
 * check_delivery returns is what record_delivery writes into the record, so the check has to come
 * first. A receipt takes a second path: receipt_payload decodes its middle part and
 * receipt_matches compares the result with the delivery and the record. Time is passed in as kNow,
 * so no result depends on the real clock.
 */
#include "connection.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

using namespace korvane;
using namespace korvane::connection;

namespace {

// Milliseconds, as are the expiry offsets below: kNow + 600000 is ten minutes ahead.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kConnectionId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
constexpr const char* kDeviceId = "0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c";
constexpr const char* kDeliveryId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const std::string kDigest(64, 'a');

// The number type follows the text: 5 becomes an unsigned integer, -1 a signed one and 5.0 a
// float. Several rules below depend on that difference, so the tests parse text instead of
// building such numbers in C++. Malformed text throws and fails the test that wrote it.
Json parse(const std::string& text) { return Json::parse(text); }

// A paired record before its first delivery: the last-delivery members are present but hold -1 or
// empty text, and the history is an empty array.
Json stored_record() {
  return parse(R"({"keys":{"deviceId":")" + std::string(kDeviceId) + R"(","token":"t"},"connection":{"id":")" +
               kConnectionId + R"(","origin":"https://plan.example"},"lastRevision":-1,"lastDigest":"","lastId":"",)"
               R"("lastReceipt":"","processed":[]})");
}

// The revision comes in as text so that a test can choose between "5" and "5.0", which compare as
// different revisions.
Json snapshot_with_revision(const std::string& revision) { return parse(R"({"config":{"revision":)" + revision + "}}"); }

// Agrees with stored_record() on the connection and with snapshot_with_revision("5") on the
// revision, so the expiry alone decides whether it is accepted as built.
Json delivery(std::uint64_t expires_at) {
  return parse(R"({"id":")" + std::string(kDeliveryId) + R"(","connectionId":")" + kConnectionId +
               R"(","revision":5,"digest":")" + kDigest + R"(","expiresAt":)" + std::to_string(expires_at) + "}");
}

// The ids run from entry-0 to entry-(count - 1) and none equals kDeliveryId, so the list can fill
// the history up to its limit without also counting as a repeat of the delivery.
Json entries(std::size_t count, std::uint64_t expires_at) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(parse(R"({"expiresAt":)" + std::to_string(expires_at) + R"(,"id":"entry-)" + std::to_string(i) +
                         R"("})"));
  return list;
}

// The id keeps its braces and capitals instead of being normalised. Comparing the dumped text also
// pins the member order, which a comparison of JSON objects could miss.
TEST(PendingPairing, WritesIdThenClaimTokenAndKeepsTheLinkText) {
  PendingPairing pairing{"{6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D}", std::string(43, 'Z')};
  EXPECT_EQ(to_json(pairing).dump(),
            R"({"id":"{6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D}","claimToken":")" + std::string(43, 'Z') + R"("})");
}

struct TextCase {
  const char* text;
  bool accepted;
};

// Accepted are 36 characters with hyphens, 32 without, 38 with braces and 45 with the urn prefix.
// Braces go only with the hyphenated form and must come in pairs, and the prefix must be lower
// case although the hex digits may be either.
TEST(TextForms, UuidInItsFourFormsEitherCase) {
  for (const TextCase& c : {
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d", true},
           TextCase{"6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D", true},
           TextCase{"6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e7d", true},
           TextCase{"{6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d}", true},
           TextCase{"urn:uuid:6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d", true},
           TextCase{"{6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e7d}", false},
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7", false},
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7dd", false},
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e_2d1b0a9f8e7d", false},
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7g", false},
           TextCase{"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d}", false},
           TextCase{"URN:UUID:6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d", false},
           TextCase{"", false},
       }) {
    // The expectation below is one source line for all rows, so the trace is what names the
    // failing text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_uuid(c.text), c.accepted);
  }
}

// A claim token is 43 characters of the URL alphabet without padding. A digest is 64 hex digits in
// either case.
TEST(TextForms, ClaimTokenAndDigest) {
  EXPECT_TRUE(is_claim_token("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q"));
  EXPECT_FALSE(is_claim_token(std::string(42, 'a')));
  EXPECT_FALSE(is_claim_token(std::string(44, 'a')));
  // This text and the next have the right length of 43, so only the last character can be the
  // reason for the refusal.
  EXPECT_FALSE(is_claim_token(std::string(42, 'a') + "="));
  EXPECT_FALSE(is_claim_token(std::string(42, 'a') + "+"));

  EXPECT_TRUE(is_digest(std::string(32, 'A') + std::string(32, '9')));
  EXPECT_FALSE(is_digest(std::string(63, 'a')));
  EXPECT_FALSE(is_digest(std::string(65, 'a')));
  // Right length again; g is the first letter past the hex digits.
  EXPECT_FALSE(is_digest(std::string(63, 'a') + "g"));
}

// The bound is strict: an expiry of kNow + 1 is live and one of kNow is not. A float or a quoted
// number does not count even when its value lies ahead, and neither does an entry whose id is
// missing or no string.
TEST(ProcessedDelivery, LiveOnlyWhileTheExpiryIsAnUnsignedIntegerAfterNow) {
  const std::string later = std::to_string(kNow + 1), now = std::to_string(kNow);
  // A braced list needs one element type for all rows, here a pair of std::string and bool, which
  // is why the last row wraps its literal in std::string.
  for (const auto& [text, live] : {
           std::pair{R"({"id":"a","expiresAt":)" + later + "}", true},
           std::pair{R"({"id":"a","expiresAt":)" + now + "}", false},
           std::pair{R"({"id":"a","expiresAt":)" + later + ".0}", false},
           std::pair{R"({"id":"a","expiresAt":")" + later + R"("})", false},
           std::pair{R"({"id":7,"expiresAt":)" + later + "}", false},
           std::pair{R"({"expiresAt":)" + later + "}", false},
           std::pair{std::string("-1"), false},
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_live(parse(text), kNow), live);
  }
}

// The entry b expires before a and still comes first, because the stored order is kept and nothing
// is sorted by expiry or id.
TEST(ProcessedDelivery, LiveDeliveriesKeepTheStoredOrderAndSkipTheRest) {
  Json record = parse(R"({"processed":[{"id":"b","expiresAt":)" + std::to_string(kNow + 5) +
                      R"(},{"id":"old","expiresAt":1},{"id":"a","expiresAt":)" + std::to_string(kNow + 9) + "}]}");
  auto live = live_deliveries(record, kNow);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]["id"], "b");
  EXPECT_EQ(live[1]["id"], "a");
  // A history of the wrong type and a record that is null both read as an empty history, not as an
  // error.
  EXPECT_TRUE(live_deliveries(parse(R"({"processed":{}})"), kNow).empty());
  EXPECT_TRUE(live_deliveries(Json(nullptr), kNow).empty());
}

TEST(RecordMembers, ReadThroughMissingMembersAsNull) {
  Json record = stored_record();
  EXPECT_EQ(connection_id(record), kConnectionId);
  EXPECT_EQ(connected_origin(record), "https://plan.example");
  EXPECT_EQ(device_id(record), kDeviceId);
  // A null connection must read like a missing one: the accessor passes through it and answers
  // null instead of throwing.
  record["connection"] = nullptr;
  EXPECT_TRUE(connection_id(record).is_null());
  EXPECT_TRUE(connected_origin(Json(nullptr)).is_null());
}

// One row of the table: change spoils a delivery, record and snapshot that would otherwise be
// accepted, and error is the message expected from that.
struct DeliveryCase {
  const char* name;
  // GoogleTest finds this friend by argument lookup and prints the row's name; without it a
  // failure would show the raw bytes of the struct.
  friend void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(Json& delivery, Json& record, Json& snapshot);
  const char* error;  // null: accepted
};

class CheckDelivery : public ::testing::TestWithParam<DeliveryCase> {};

// The inputs start out acceptable, with an expiry 600000 ms ahead. The change runs before the
// check and may touch all three, so a row can also break the record or the snapshot.
TEST_P(CheckDelivery, RefusesWithTheFirstFailingRule) {
  Json request = delivery(kNow + 600000), record = stored_record(), snapshot = snapshot_with_revision("5");
  GetParam().change(request, record, snapshot);
  auto checked = check_delivery(request, record, snapshot, kNow);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(checked.ok()) << checked.error();
  } else {
    EXPECT_EQ(checked.error(), GetParam().error);
  }
}

// One message answers for several rules: connection, revision, form of the id, form of the digest
// and expiry. A failing row is therefore told apart by its name, not by this text.
constexpr const char* kMismatch = "应用事务与当前连接不一致或已经过期。";

// The expiry must lie after kNow and at most 630000 ms ahead: 630000 passes and 630001 is refused.
// The last argument makes test names from the row names, so these must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, CheckDelivery,
    ::testing::Values(
        DeliveryCase{"sound", [](Json&, Json&, Json&) {}, nullptr},
        DeliveryCase{"not_an_object", [](Json& d, Json&, Json&) { d = Json::array(); }, "缺少应用 ID。"},
        DeliveryCase{"id_not_string", [](Json& d, Json&, Json&) { d["id"] = 3; }, "缺少应用 ID。"},
        DeliveryCase{"digest_missing", [](Json& d, Json&, Json&) { d.erase("digest"); }, "缺少应用摘要。"},
        DeliveryCase{"expiry_float", [](Json& d, Json&, Json&) { d["expiresAt"] = 1e15; }, "缺少应用截止时间。"},
        DeliveryCase{"expiry_negative", [](Json& d, Json&, Json&) { d["expiresAt"] = -1; }, "缺少应用截止时间。"},
        DeliveryCase{"no_connection", [](Json&, Json& r, Json&) { r["connection"] = nullptr; }, kMismatch},
        DeliveryCase{"no_record", [](Json&, Json& r, Json&) { r = nullptr; }, kMismatch},
        DeliveryCase{"other_connection",
                     [](Json& d, Json&, Json&) { d["connectionId"] = "00000000-0000-0000-0000-000000000000"; },
                     kMismatch},
        DeliveryCase{"revision_float_against_integer",
                     [](Json&, Json&, Json& s) { s = snapshot_with_revision("5.0"); }, kMismatch},
        DeliveryCase{"revision_string", [](Json& d, Json&, Json&) { d["revision"] = "5"; }, kMismatch},
        DeliveryCase{"id_not_uuid", [](Json& d, Json&, Json&) { d["id"] = "delivery-1"; }, kMismatch},
        DeliveryCase{"id_braced_upper",
                     [](Json& d, Json&, Json&) { d["id"] = "{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}"; }, nullptr},
        DeliveryCase{"digest_upper_case", [](Json& d, Json&, Json&) { d["digest"] = std::string(64, 'F'); }, nullptr},
        DeliveryCase{"digest_63", [](Json& d, Json&, Json&) { d["digest"] = std::string(63, 'a'); }, kMismatch},
        DeliveryCase{"digest_65", [](Json& d, Json&, Json&) { d["digest"] = std::string(65, 'a'); }, kMismatch},
        DeliveryCase{"expires_now", [](Json& d, Json&, Json&) { d["expiresAt"] = kNow; }, kMismatch},
        DeliveryCase{"expires_at_the_window_end", [](Json& d, Json&, Json&) { d["expiresAt"] = kNow + 630000; },
                     nullptr},
        DeliveryCase{"expires_past_the_window", [](Json& d, Json&, Json&) { d["expiresAt"] = kNow + 630001; },
                     kMismatch},
        DeliveryCase{"already_processed",
                     [](Json& d, Json& r, Json&) {
                       // The repeated id sits in the middle of three entries, so looking at the
                       // first or last one alone would not find it.
                       r["processed"] = entries(3, kNow + 1);
                       r["processed"][1]["id"] = d["id"];
                     },
                     "这次应用已处理，请重新发起。"},
        DeliveryCase{"processed_but_expired",
                     [](Json& d, Json& r, Json&) {
                       // An entry that expires at kNow is no longer live, so its id does not block
                       // the same delivery.
                       r["processed"] = entries(1, kNow);
                       r["processed"][0]["id"] = d["id"];
                     },
                     nullptr},
        DeliveryCase{"511_live", [](Json&, Json& r, Json&) { r["processed"] = entries(511, kNow + 1); }, nullptr},
        DeliveryCase{"512_live", [](Json&, Json& r, Json&) { r["processed"] = entries(512, kNow + 1); },
                     "应用过于频繁，请稍后重试。"},
        DeliveryCase{"512_with_one_expired",
                     [](Json&, Json& r, Json&) {
                       // One of the 512 entries expires at kNow, which leaves 511 live and room
                       // for one more.
                       r["processed"] = entries(512, kNow + 1);
                       r["processed"][7]["expiresAt"] = kNow;
                     },
                     nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the two stored entries entry-0 has expired and entry-1 is live, so the new list must be
// entry-1 followed by the delivery.
TEST(RecordDelivery, AppendsToTheLiveListAndSetsTheLastDelivery) {
  Json record = stored_record();
  record["processed"] = entries(2, kNow + 1);
  record["processed"][0]["expiresAt"] = kNow;  // expired: dropped on rewrite
  // Stands for a member that record_delivery has no business with and must leave in place.
  record["pendingPair"] = nullptr;
  Json request_json = delivery(kNow + 600000);
  auto request = check_delivery(request_json, record, snapshot_with_revision("5"), kNow);
  ASSERT_TRUE(request.ok()) << request.error();
  record_delivery(record, request.value(), kNow);

  // Comparing the text shows that an entry holds the expiry and the id and nothing else; digest
  // and revision go to the last-delivery members instead.
  EXPECT_EQ(record["processed"].dump(), R"([{"expiresAt":)" + std::to_string(kNow + 1) +
                                            R"(,"id":"entry-1"},{"expiresAt":)" + std::to_string(kNow + 600000) +
                                            R"(,"id":")" + kDeliveryId + R"("}])");
  EXPECT_EQ(record["lastId"], kDeliveryId);
  EXPECT_TRUE(json::same_value(record["lastRevision"], request_json["revision"]));
  EXPECT_EQ(record["lastDigest"], kDigest);
  EXPECT_EQ(record["lastReceipt"], "");
  EXPECT_TRUE(record.contains("pendingPair"));
  EXPECT_EQ(record["keys"], stored_record()["keys"]);
}

// With no history and no last-delivery members, the check takes the history as empty and the
// recording creates what is absent.
TEST(RecordDelivery, ARecordNeverPairedGetsTheMembersAdded) {
  Json record = parse(R"({"keys":{"deviceId":"d"},"connection":{"id":")" + std::string(kConnectionId) + R"("}})");
  auto request = check_delivery(delivery(kNow + 1000), record, snapshot_with_revision("5"), kNow);
  ASSERT_TRUE(request.ok()) << request.error();
  record_delivery(record, request.value(), kNow);
  EXPECT_EQ(record["processed"].size(), 1u);
  EXPECT_EQ(record["lastReceipt"], "");
  // The integer type has to survive storage, since a revision of 5.0 would no longer match one of
  // 5.
  EXPECT_TRUE(record["lastRevision"].is_number_unsigned());
}

// Encodes without padding. The bytes of {} are 01111011 01111101, cut into 011110, 110111 and 1101
// filled up to 110100, which gives e30.
std::string b64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits run out at the top of the 32-bit value, which is well defined for an unsigned type.
    // At most 12 bits are waiting at a time, and the mask picks the 6 wanted.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(alphabet[(acc >> (bits -= 6)) & 0x3F]);
  }
  // Two or four bits can be left over; zeros fill them up to a full character.
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

// Three parts joined by dots. The first and last are fixed because these tests vary the payload in
// the middle.
std::string receipt_for(const std::string& payload) { return "eyJhbGciOiJFUzI1NiJ9." + b64url(payload) + ".c2ln"; }

TEST(ReceiptPayload, DecodesTheMiddlePartOrNamesTheFault) {
  const std::string payload = R"({"protocol":1,"id":"x"})";
  std::string at_limit = receipt_for(payload);
  // The filler extends the third part, so the payload still decodes while the whole text is
  // exactly kMaxReceiptBytes long. One more character is then past the limit.
  at_limit += std::string(kMaxReceiptBytes - at_limit.size(), 'A');
  struct Case {
    const char* name;
    Json receipt;
    const char* error;
  };
  // The size limit and the type share one message, while an empty string passes both and fails on
  // its number of parts. In e31 the last character is 110101, whose final two bits belong to no
  // byte, and such bits are refused rather than dropped. A repeated key is refused too, not
  // resolved to one of its values.
  for (const Case& c : {
           Case{"sound", receipt_for(payload), nullptr},
           Case{"at_the_limit", at_limit, nullptr},
           Case{"past_the_limit", at_limit + "A", "缺少应用回执。"},
           Case{"not_a_string", Json(nullptr), "缺少应用回执。"},
           Case{"empty", "", "应用回执格式不正确。"},
           Case{"two_parts", "a.b", "应用回执格式不正确。"},
           Case{"four_parts", receipt_for(payload) + ".d", "应用回执格式不正确。"},
           Case{"padded", "h." + b64url("{}") + "=.s", "应用回执编码无效。"},
           Case{"standard_alphabet", "h.e30+.s", "应用回执编码无效。"},
           Case{"leftover_bits", "h.e31.s", "应用回执编码无效。"},
           Case{"not_json", receipt_for("{"), "应用回执内容无效。"},
           Case{"repeated_key", receipt_for(R"({"id":"a","id":"b"})"), "应用回执内容无效。"},
       }) {
    SCOPED_TRACE(c.name);
    auto decoded = receipt_payload(c.receipt);
    if (c.error == nullptr) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(decoded.value(), parse(payload));
    } else {
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(ReceiptPayload, MatchesOnlyThisDeliveryAsJsonValues) {
  const Json record = stored_record();
  const Json revision = parse("5");
  // Builds a new payload at each call, so a member changed for one row cannot leak into the next.
  auto payload = [&] {
    return parse(R"({"protocol":1,"id":")" + std::string(kDeliveryId) + R"(","connectionId":")" + kConnectionId +
                 R"(","deviceId":")" + kDeviceId + R"(","revision":5,"digest":")" + kDigest +
                 R"(","status":"applied","screens":[],"message":"","appliedAt":1})");
  };
  EXPECT_TRUE(receipt_matches(payload(), kDeliveryId, kDigest, revision, record));
  // The connection and device rows swap in the other's id, which is a well-formed UUID, so the
  // values themselves must be compared. The float rows show that 5.0 does not match 5, nor 1.0
  // match 1.
  for (const auto& [name, member, value] : {
           std::tuple{"id", "id", Json("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6e")},
           std::tuple{"digest", "digest", Json(std::string(64, 'b'))},
           std::tuple{"revision_float", "revision", parse("5.0")},
           std::tuple{"connection", "connectionId", Json(kDeviceId)},
           std::tuple{"device", "deviceId", Json(kConnectionId)},
           std::tuple{"protocol_float", "protocol", parse("1.0")},
           std::tuple{"protocol_text", "protocol", Json("1")},
       }) {
    SCOPED_TRACE(name);
    Json changed = payload();
    changed[member] = value;
    EXPECT_FALSE(receipt_matches(changed, kDeliveryId, kDigest, revision, record));
  }
  Json missing = payload();
  // An absent protocol is a mismatch and is not filled in with a default.
  missing.erase("protocol");
  EXPECT_FALSE(receipt_matches(missing, kDeliveryId, kDigest, revision, record));
}

}  // namespace

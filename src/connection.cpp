/*
 * Checks a delivery against the stored connection record, writes an accepted one into it, and
 * later decodes a receipt and compares it with that delivery. `check_delivery` has to succeed
 * before `record_delivery`, which repeats none of its checks. Both read the `processed` list
 * through `live_deliveries`, so expired entries neither count towards the limit nor survive the
 * next recording. Nothing here keeps state: the record and the time come from the caller.
 */
#include "connection.h"

#include <algorithm>

#include "base64.h"
#include "text.h"
#include "uuid.h"

namespace korvane::connection {
namespace {

using json::member;

constexpr const char* kMissingId = "缺少应用 ID。";
constexpr const char* kMissingDigest = "缺少应用摘要。";
constexpr const char* kMissingExpiry = "缺少应用截止时间。";
constexpr const char* kMismatch = "应用事务与当前连接不一致或已经过期。";
constexpr const char* kAlreadyProcessed = "这次应用已处理，请重新发起。";
constexpr const char* kTooFrequent = "应用过于频繁，请稍后重试。";
constexpr const char* kMissingReceipt = "缺少应用回执。";
constexpr const char* kReceiptFormat = "应用回执格式不正确。";
constexpr const char* kReceiptEncoding = "应用回执编码无效。";
constexpr const char* kReceiptContent = "应用回执内容无效。";

bool is_hex(char c) { return text::hex_value(c) >= 0; }

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex); }

bool is_string(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// The value must already be known to be a string; `get_ref` throws on another type.
const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

}  // namespace

json::OrderedJson to_json(const PendingPairing& pairing) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = pairing.id;
  out["claimToken"] = pairing.claim_token;
  return out;
}

bool is_uuid(std::string_view text) { return uuid::parse(text).has_value(); }

bool is_claim_token(std::string_view text) {
  auto symbol = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return text.size() == 43 && std::all_of(text.begin(), text.end(), symbol);
}

bool is_digest(std::string_view text) { return text.size() == 64 && all_hex(text); }

bool is_live(const Json& entry, std::uint64_t now) {
  const Json& expires_at = member(entry, "expiresAt");
  // The type test comes before `get`, so an expiry of another type makes the entry dead instead of
  // being converted. An entry that expires exactly at `now` is dead too.
  return member(entry, "id").is_string() && json::is_unsigned_integer(expires_at) &&
         expires_at.get<std::uint64_t>() > now;
}

std::vector<Json> live_deliveries(const Json& record, std::uint64_t now) {
  std::vector<Json> live;
  const Json& processed = member(record, "processed");
  if (!processed.is_array()) return live;
  for (const Json& entry : processed)
    if (is_live(entry, now)) live.push_back(entry);
  return live;
}

// These answer references, not copies, so a caller must not hold one while it changes or drops the
// record.
const Json& connection_id(const Json& record) { return member(member(record, "connection"), "id"); }
const Json& connected_origin(const Json& record) { return member(member(record, "connection"), "origin"); }
const Json& device_id(const Json& record) { return member(member(record, "keys"), "deviceId"); }

Result<DeliveryRequest> check_delivery(const Json& delivery, const Json& record, const Json& snapshot,
                                       std::uint64_t now) {
  // The three type checks come first because `text_of` and `get` below rely on them, and each has
  // its own message.
  const Json& id = member(delivery, "id");
  if (!id.is_string()) return fail(kMissingId);
  const Json& digest = member(delivery, "digest");
  if (!digest.is_string()) return fail(kMissingDigest);
  const Json& expires_at = member(delivery, "expiresAt");
  if (!json::is_unsigned_integer(expires_at)) return fail(kMissingExpiry);

  const Json& stored_id = connection_id(record);
  const std::uint64_t expiry = expires_at.get<std::uint64_t>();
  // A record without a connection id must not match a delivery without one, as both would read as
  // null; hence the `stored_id` test. `now < expiry` stands before the subtraction, which is
  // unsigned and would wrap for a past expiry. With `now` at 1000000, an expiry of 1630000 still
  // fits and 1630001 does not.
  const bool fits = stored_id.is_string() && json::same_value(member(delivery, "connectionId"), stored_id) &&
                    json::same_value(member(delivery, "revision"), member(member(snapshot, "config"), "revision")) &&
                    is_uuid(text_of(id)) && is_digest(text_of(digest)) && now < expiry &&
                    expiry - now <= kMaxExpiryAheadMs;
  if (!fits) return fail(kMismatch);

  // Only live entries are searched, so an id is refused as processed just until its earlier entry
  // expires. The search precedes the limit, so a repeated id gets its own message even when the
  // list is full.
  const std::vector<Json> history = live_deliveries(record, now);
  for (const Json& entry : history)
    if (json::same_value(member(entry, "id"), id)) return fail(kAlreadyProcessed);
  // With 511 live entries the request passes and recording it makes 512; the next one is refused
  // until an entry expires.
  if (history.size() >= kMaxLiveDeliveries) return fail(kTooFrequent);

  return DeliveryRequest{text_of(id), text_of(digest), expires_at, member(delivery, "connectionId"),
                         member(delivery, "revision")};
}

void record_delivery(Json& record, const DeliveryRequest& request, std::uint64_t now) {
  Json processed = Json::array();
  // `live_deliveries` answers copies, so they can be moved from while the record still holds its
  // old list, which is replaced only after the new one is complete.
  for (Json& entry : live_deliveries(record, now)) processed.push_back(std::move(entry));
  Json entry = Json::object();  // keys in byte order: expiresAt, id
  entry["expiresAt"] = request.expires_at;
  entry["id"] = request.id;
  processed.push_back(std::move(entry));
  record["processed"] = std::move(processed);
  record["lastId"] = request.id;
  record["lastRevision"] = request.revision;
  record["lastDigest"] = request.digest;
  record["lastReceipt"] = "";
}

Result<Json> receipt_payload(const Json& receipt) {
  // A receipt over the size limit gets the same answer as a missing one, before any decoding.
  if (!receipt.is_string() || text_of(receipt).size() > kMaxReceiptBytes) return fail(kMissingReceipt);
  const std::string_view text = text_of(receipt);
  // Exactly two dots are required. When there is no first dot, `second` takes over npos, so one
  // test covers both none and one. In "aa.bbb.cc" the dots are at 2 and 6, and the middle part is
  // the 3 characters from position 3.
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
    return fail(kReceiptFormat);
  auto bytes = base64::decode_url_unpadded(text.substr(first + 1, second - first - 1));
  if (!bytes) return fail(kReceiptEncoding);
  auto payload = json::parse_strict(*bytes);
  if (!payload.ok()) return fail(kReceiptContent);
  return std::move(payload).value();
}

bool receipt_matches(const Json& payload, std::string_view id, std::string_view digest, const Json& revision,
                     const Json& stored_record) {
  // Id and digest must equal the request's text byte for byte, so a digest in the other letter
  // case does not match although `is_digest` accepts both.
  return is_string(member(payload, "id"), id) && is_string(member(payload, "digest"), digest) &&
         json::same_value(member(payload, "revision"), revision) &&
         json::same_value(member(payload, "connectionId"), connection_id(stored_record)) &&
         json::same_value(member(payload, "deviceId"), device_id(stored_record)) &&
         json::same_value(member(payload, "protocol"), Json(1u));
}

}  // namespace korvane::connection

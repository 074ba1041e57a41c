#pragma once

// The records of the website connection as the host sees them. The control
// page owns the device's connection record; the host stores it as an opaque
// JSON value and reads only the few members named here: the processed
// deliveries, the last delivery, the connection's id and origin and the
// device's keys. A delivery request is checked against the stored record and
// recorded in it; a finished delivery's receipt is decoded (not verified:
// the page signed it with the device's own key) and compared with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

namespace korvane::connection {

using json::Json;

// Live deliveries a record may hold; a further one is refused.
inline constexpr std::size_t kMaxLiveDeliveries = 512;
// The latest expiry the host accepts, ahead of now: the page's validity
// window of 600000 ms and half a minute of clock difference.
inline constexpr std::uint64_t kMaxExpiryAheadMs = 630000;
// The stored record's compact JSON text, in plain form.
inline constexpr std::size_t kMaxRecordBytes = 65536;
// The stored receipt, a compact JWS.
inline constexpr std::size_t kMaxReceiptBytes = 32768;

// The members of the record's `keys` that are secrets: the bearer token and
// the two private keys. Everything else in the record is public.
inline constexpr std::array<std::string_view, 3> kSecretKeyMembers{"token", "encryptionPrivate", "signingPrivate"};

// The pairing request of a connect link, held until the control page takes
// or clears it.
struct PendingPairing {
  std::string id;           // the link's UUID text exactly as written
  std::string claim_token;  // 43 symbols of the URL-safe base64 alphabet

  friend bool operator==(const PendingPairing&, const PendingPairing&) = default;
};

// {"id", "claimToken"}, in that order.
json::OrderedJson to_json(const PendingPairing& pairing);

// A UUID in one of its four textual forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or that form after
// "urn:uuid:"; digits in either case.
bool is_uuid(std::string_view text);

// 43 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_claim_token(std::string_view text);

// 64 ASCII hexadecimal digits, either case.
bool is_digest(std::string_view text);

// A processed delivery counts while its `id` is a string and its `expiresAt`
// an unsigned integer later than `now` (milliseconds since the epoch).
bool is_live(const Json& entry, std::uint64_t now);

// The live entries of the record's `processed` list, in stored order; none
// when the member is missing or no array.
std::vector<Json> live_deliveries(const Json& record, std::uint64_t now);

// The `id` of the record's `connection`, the `origin` of it, and the
// `deviceId` of its `keys`; null where a member is missing.
const Json& connection_id(const Json& record);
const Json& connected_origin(const Json& record);
const Json& device_id(const Json& record);

// A delivery request as the host takes it in. The three members the host
// keeps are typed; the two it only compares stay JSON values, so 3 and 3.0
// stay apart.
struct DeliveryRequest {
  std::string id;
  std::string digest;
  Json expires_at;     // an unsigned integer
  Json connection_id;  // null when absent
  Json revision;       // null when absent
};

// Checks a delivery request (any JSON value) against the stored record the
// apply starts from and the snapshot it installs, at `now`. Answers the
// request, or the first failing check's message.
Result<DeliveryRequest> check_delivery(const Json& delivery, const Json& record, const Json& snapshot,
                                       std::uint64_t now);

// Records an accepted delivery in the record: the live entries followed by
// {`expiresAt`, `id`}, and the last id, revision and digest, with the last
// receipt emptied while the delivery is being applied. Other members stay.
void record_delivery(Json& record, const DeliveryRequest& request, std::uint64_t now);

// The payload of the record's `lastReceipt` (the middle part of a compact
// JWS), parsed; or the message of what is wrong with it.
Result<Json> receipt_payload(const Json& receipt);

// The payload names this delivery: its `id`, `digest`, `revision` (the
// applied snapshot's), the stored connection's id, the device's id and
// protocol 1, compared as JSON values.
bool receipt_matches(const Json& payload, std::string_view id, std::string_view digest, const Json& revision,
                     const Json& stored_record);

}  // namespace korvane::connection

// The host's delivery and receipt checks. Input: a JSON array of the
// delivery request, the stored connection record and the snapshot's config
// revision. An accepted delivery names a UUID and a digest, fits the stored
// connection, and once recorded is never accepted again; the receipt reader
// takes any stored value.

#include "connection.h"
#include "fuzz_support.h"
#include "json.h"

using namespace korvane;
using json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t now = 1'800'000'000'000;
  auto read = json::parse_strict(fuzz::text_of(data, size));
  if (!read.ok() || !read.value().is_array() || read.value().size() != 3) return 0;
  const Json& delivery = read.value()[0];
  Json record = read.value()[1];
  const Json snapshot = {{"config", {{"revision", read.value()[2]}}}};

  if (auto payload = connection::receipt_payload(json::member(record, "lastReceipt")); payload.ok()) {
    (void)connection::receipt_matches(payload.value(), "id", "digest", read.value()[2], record);
  }
  (void)connection::live_deliveries(record, now);

  auto checked = connection::check_delivery(delivery, record, snapshot, now);
  if (!checked.ok()) return 0;
  const connection::DeliveryRequest& request = checked.value();
  FUZZ_CHECK(connection::is_uuid(request.id) && connection::is_digest(request.digest));
  FUZZ_CHECK(json::same_value(request.connection_id, connection::connection_id(record)));
  FUZZ_CHECK(json::is_unsigned_integer(request.expires_at) && request.expires_at.get<std::uint64_t>() > now);

  connection::record_delivery(record, request, now);
  FUZZ_CHECK(record["lastId"] == request.id && record["lastDigest"] == request.digest);
  FUZZ_CHECK(connection::live_deliveries(record, now).size() <= connection::kMaxLiveDeliveries);
  auto replayed = connection::check_delivery(delivery, record, snapshot, now);
  FUZZ_CHECK(!replayed.ok() && replayed.error() == "这次应用已处理，请重新发起。");
  return 0;
}

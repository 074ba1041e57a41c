// Pairing links come from any web page: a link is refused with one of its
// messages or gives a request whose id is a UUID and whose claim is a token.

#include <set>
#include <string>

#include "fuzz_support.h"
#include "pairing.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string> refusals = {
      "连接链接过长。",  "连接链接不正确。", "缺少连接 ID。",    "不支持的连接链接。",
      "请更新 Korvane 客户端。", "缺少连接凭据。", "连接凭据不正确。", "不支持的连接操作。"};
  const std::string_view link = fuzz::text_of(data, size);
  auto parsed = connection::parse_link(link);
  if (!parsed.ok()) {
    FUZZ_CHECK(refusals.count(parsed.error()) == 1);
    return 0;
  }
  FUZZ_CHECK(link.size() <= connection::kMaxLinkBytes);
  if (parsed.value()) {
    FUZZ_CHECK(connection::is_uuid(parsed.value()->id));
    FUZZ_CHECK(connection::is_claim_token(parsed.value()->claim_token));
    FUZZ_CHECK(link.find(parsed.value()->id) != std::string_view::npos);
  }
  connection::PendingPairingSlot slot;
  bool shown = false;
  connection::receive_link(slot, link, [&] { shown = true; });
  FUZZ_CHECK(shown);
  FUZZ_CHECK(slot.current() == parsed.value());
  return 0;
}

/*
 * Turns a desktop link into a pending pairing and holds the latest one until it is replaced or
 * cleared. receive_link parses the link, stores the pairing it carries, if any, and then shows the
 * control window. The slot's methods each take its mutex, so threads may replace, read and clear
 * it concurrently.
 */
#include "pairing.h"

#include <algorithm>
#include <utility>

#include "url.h"
#include "url_form.h"

namespace korvane::connection {
namespace {

constexpr const char* kTooLong = "连接链接过长。";
constexpr const char* kNotALink = "连接链接不正确。";
constexpr const char* kMissingId = "缺少连接 ID。";
constexpr const char* kUnsupportedLink = "不支持的连接链接。";
constexpr const char* kClientTooOld = "请更新 Korvane 客户端。";
constexpr const char* kMissingClaim = "缺少连接凭据。";
constexpr const char* kBadClaim = "连接凭据不正确。";
constexpr const char* kUnsupportedAction = "不支持的连接操作。";

bool our_scheme(std::string_view scheme) { return scheme == "korvane-desktop" || scheme == "vantrel-desktop"; }

}  // namespace

Result<std::optional<PendingPairing>> parse_link(std::string_view link) {
  if (link.size() > kMaxLinkBytes) return fail(kTooLong);
  auto parsed = url::parse(link);
  if (!parsed) return fail(kNotALink);
  const url::Url& url = parsed.value();
  // Also keeps substr(1) below from throwing on an empty path.
  if (!url.path.starts_with('/')) return fail(kMissingId);
  const std::string_view id = std::string_view(url.path).substr(1);
  if (!our_scheme(url.scheme) || !url.username.empty() || url.password || url.port || url.fragment ||
      !is_uuid(id))
    return fail(kUnsupportedLink);

  const std::vector<url::FormPair> pairs = url::form_pairs(url.query.value_or(""));
  const auto versions =
      std::count_if(pairs.begin(), pairs.end(), [](const url::FormPair& p) { return p.key == "v" && p.value == "1"; });
  // Exactly one v=1 must be present: v=2 alone counts 0 and v=1&v=1 counts 2, and both are
  // refused.
  if (versions != 1) return fail(kClientTooOld);

  // A single pair must be the v=1 counted above. The empty optional marks a valid link that
  // carries no pairing.
  if (url.host == "wake" && pairs.size() == 1) return std::optional<PendingPairing>();
  if (url.host == "connect" && pairs.size() == 2) {
    auto claim = std::find_if(pairs.begin(), pairs.end(), [](const url::FormPair& p) { return p.key == "claim"; });
    if (claim == pairs.end()) return fail(kMissingClaim);
    if (!is_claim_token(claim->value)) return fail(kBadClaim);
    return std::optional<PendingPairing>(PendingPairing{std::string(id), claim->value});
  }
  return fail(kUnsupportedAction);
}

void PendingPairingSlot::replace(PendingPairing pairing) {
  std::lock_guard lock(mutex_);
  held_ = std::move(pairing);
}

std::optional<PendingPairing> PendingPairingSlot::current() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void PendingPairingSlot::clear(std::string_view id) {
  std::lock_guard lock(mutex_);
  // Comparing the ID keeps a pairing that has replaced the given one in the meantime.
  if (held_ && held_->id == id) held_.reset();
}

json::OrderedJson to_json(const std::optional<PendingPairing>& held) {
  return held ? to_json(*held) : json::OrderedJson(nullptr);
}

void receive_link(PendingPairingSlot& slot, std::string_view link, const std::function<void()>& show_control) {
  auto parsed = parse_link(link);
  if (!parsed) return;
  // A wake link leaves a held pairing in place and still shows the window.
  if (parsed.value()) slot.replace(std::move(*parsed.value()));
  if (show_control) show_control();
}

}  // namespace korvane::connection

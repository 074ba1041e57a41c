#pragma once

// Pairing links. The website starts a pairing by opening
// "korvane-desktop://connect/<id>?v=1&claim=<token>" (or the same under
// "vantrel-desktop"); a "wake" link with only "v=1" just brings the control
// window forward. A connect link leaves its pairing request in the host's
// slot, where the control page picks it up. The host does no network work for
// a link and tells nobody why it refused one: links come from any web page,
// so a refusal is simply dropped.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "connection.h"
#include "json.h"
#include "result.h"

namespace korvane::connection {

inline constexpr std::size_t kMaxLinkBytes = 256;

// None for a valid wake link, the pairing request of a valid connect link, or
// the refusal message. The request's id is the link's UUID text as written.
Result<std::optional<PendingPairing>> parse_link(std::string_view link);

// At most one pairing request: the last accepted connect link's, until the
// control page clears it. Each call holds the slot's own lock only for a copy
// or a swap, and no caller holds another lock of the host state meanwhile.
class PendingPairingSlot {
 public:
  // A newer link wins, whatever its id.
  void replace(PendingPairing pairing);
  // A copy; the request stays held.
  std::optional<PendingPairing> current() const;
  // Removes the held request only when its id equals `id` byte for byte, so
  // a page that finished with an older request cannot drop a newer one.
  void clear(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::optional<PendingPairing> held_;
};

// The held request as the control page reads it: {"id", "claimToken"}, or
// null when none is held.
json::OrderedJson to_json(const std::optional<PendingPairing>& held);

// Takes a link the program was opened with. A refused link changes nothing
// and shows nothing; a connect link replaces the held request; every accepted
// link then calls `show_control`, which shows and focuses the control window.
void receive_link(PendingPairingSlot& slot, std::string_view link, const std::function<void()>& show_control);

}  // namespace korvane::connection

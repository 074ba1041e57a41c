#include "delivery.h"

#include <algorithm>
#include <string>
#include <utility>

#include "connection.h"
#include "transaction.h"

namespace korvane::host {
namespace {

using json::Json;
using json::member;

constexpr const char* kDeliveryOpen = "已有原生应用正在进行。";
constexpr const char* kInterrupted = "应用事务已中断。";
constexpr const char* kRecordMismatch = "回执与本次原生应用不一致。";
constexpr const char* kReceiptMismatch = "回执与原生应用内容不一致。";
constexpr const char* kMissingDisplays = "缺少原生屏幕状态。";
constexpr const char* kMissingSelection = "缺少原生屏幕选择。";
constexpr const char* kNotConfirmed = "屏幕尚未确认本次海报，请重新应用。";

bool is_text(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

const Json& revision_of(const Json& snapshot) { return member(member(snapshot, "config"), "revision"); }

// What the displays show of `generation` right now, derived again by the
// host rather than taken from the page's receipt.
struct LiveOutcome {
  const char* outcome;  // "applied", "partial" or "failed"
  std::size_t enabled;  // displays not switched off
};

Result<LiveOutcome> live_outcome(const Json& status, std::uint64_t generation) {
  const Json& displays = member(status, "displays");
  if (!displays.is_array()) return fail(kMissingDisplays);
  const Json& disabled = member(status, "disabled");
  if (!disabled.is_array()) return fail(kMissingSelection);

  const bool running = json::same_value(member(status, "paused"), Json(false));
  std::size_t enabled = 0;
  std::size_t shown = 0;
  for (const Json& display : displays) {
    const Json& id = member(display, "id");
    const bool off = std::any_of(disabled.begin(), disabled.end(), [&](const Json& item) {
      return json::same_value(item, id);
    });
    if (off) continue;
    ++enabled;
    const Json& reported = member(member(display, "report"), "generation");
    const bool shows = running && json::same_value(member(display, "ready"), Json(true)) &&
                       json::same_value(member(member(display, "native"), "presented"), Json(true)) &&
                       json::is_unsigned_integer(reported) && reported.get<std::uint64_t>() == generation &&
                       member(display, "error").is_null();
    if (shows) ++shown;
  }
  const Json& errors = member(status, "errors");
  const bool clean = errors.is_array() && errors.empty();
  if (shown == 0) return LiveOutcome{"failed", enabled};
  return LiveOutcome{shown == enabled && clean ? "applied" : "partial", enabled};
}

}  // namespace

Result<void> HostState::commit_snapshot(const MutationHold&, Json snapshot, bool resume,
                                        std::optional<Json> delivery) {
  if (inner.lock()->active) return fail(kDeliveryOpen);
  storage::SavedState previous = saved();
  storage::SavedState next = previous;
  next.snapshot = std::move(snapshot);
  if (resume) next.paused = false;
  next.pending = false;

  std::optional<ActiveDelivery> active;
  if (delivery) {
    const std::uint64_t now = clock.wall_ms();
    connection::DeliveryRequest request =
        TRY(connection::check_delivery(*delivery, next.connection, next.snapshot, now));
    connection::record_delivery(next.connection, request, now);
    // The state from before must be safe on disk before the state file
    // names the delivery: a process ended in between is undone from it.
    // Memory still counts as pending after a rollback that could not be
    // written, but the copy describes the state, not that file, and a
    // pending copy would make the next start unreadable.
    previous.pending = false;
    TRY(storage::write_saved(storage::recovery_path(state_path), previous));
    next.pending = true;
    const std::uint64_t generation = inner.lock()->generation + 1;
    active = ActiveDelivery{std::move(request.id), std::move(request.digest), generation, std::move(previous),
                            clock.monotonic()};
  }
  TRY(storage::write_saved(state_path, next));

  cancel_initial_locale();

  auto held = inner.lock();
  clear_startup_problem(*held);
  held->snapshot = std::move(next.snapshot);
  held->paused = next.paused;
  held->connection = std::move(next.connection);
  held->pending = next.pending;
  held->active = std::move(active);
  held->generation += 1;
  held->publish_needed = true;
  const Instant now = clock.monotonic();
  for (auto& [display, entry] : held->entries) {
    entry.restart(now);
    entry.native_error.reset();
  }
  return success();
}

Result<void> HostState::finish_delivery_value(const MutationHold&, std::string_view id, std::uint64_t generation,
                                              Json record, const Json& status) {
  // Only what the checks need: the whole delivery holds a snapshot.
  struct Open {
    std::string id;
    std::string digest;
    std::uint64_t generation;
  };
  std::optional<Open> active;
  std::uint64_t current = 0;
  {
    auto held = inner.lock();
    if (held->active) active = Open{held->active->id, held->active->digest, held->active->generation};
    current = held->generation;
  }
  if (!active) return fail(kInterrupted);
  storage::SavedState state = saved();

  const Json& revision = revision_of(state.snapshot);
  const bool names_delivery =
      id == active->id && generation == active->generation && generation == current && state.pending &&
      is_text(member(record, "lastId"), id) && is_text(member(record, "lastDigest"), active->digest) &&
      json::same_value(member(record, "lastRevision"), revision) &&
      json::same_value(member(record, "connection"), member(state.connection, "connection")) &&
      json::same_value(member(record, "keys"), member(state.connection, "keys"));
  if (!names_delivery) return fail(kRecordMismatch);

  const Json payload = TRY(connection::receipt_payload(member(record, "lastReceipt")));
  if (!connection::receipt_matches(payload, id, active->digest, revision, state.connection))
    return fail(kReceiptMismatch);

  const LiveOutcome live = TRY(live_outcome(status, generation));
  const Json& screens = member(payload, "screens");
  if (std::string_view(live.outcome) == "failed" || !is_text(member(payload, "status"), live.outcome) ||
      !screens.is_array() || screens.size() != live.enabled)
    return fail(kNotConfirmed);

  transaction::merge_history(record, state.connection, clock.wall_ms());
  state.connection = std::move(record);
  state.pending = false;
  TRY(storage::write_saved(state_path, state));

  // The windows already show the delivered snapshot: nothing to publish,
  // no generation to raise. The recovery copy is left stale on disk.
  auto held = inner.lock();
  held->connection = std::move(state.connection);
  held->pending = false;
  held->active.reset();
  return success();
}

Result<void> update_snapshot(HostState& state, const PublishSnapshot& publish, Json snapshot, bool resume,
                             std::optional<Json> delivery) {
  MutationHold hold = TRY(state.mutation_guard());
  TRY(state.commit_snapshot(hold, std::move(snapshot), resume, std::move(delivery)));
  return publish(state);
}

Result<void> abort_delivery(HostState& state, const PublishSnapshot& publish, std::string_view id) {
  MutationHold hold = state.lock_mutation();
  Result<void> rolled_back = state.abort_delivery_value(hold, id);
  // Published whatever the rollback gave: memory is rolled back even when
  // its write failed, and the windows must not keep the delivered poster.
  TRY(publish(state));
  return rolled_back;
}

Result<void> finish_delivery(HostState& state, const BuildStatus& status, std::string_view id,
                             std::uint64_t generation, Json record) {
  MutationHold hold = state.lock_mutation();
  const Json live = TRY(status(state));
  return state.finish_delivery_value(hold, id, generation, std::move(record), live);
}

}  // namespace korvane::host

#include "host.h"

#include "defaults.h"
#include "transaction.h"

namespace korvane::host {
namespace {

constexpr const char* kOtherDelivery = "不能恢复其他应用事务。";
constexpr const char* kPreferencesRefused = "请先导入备份恢复损坏的配置，原文件已保留。";
constexpr const char* kToggleRefused = "请先恢复损坏的配置。";
constexpr const char* kConnectionRefused = "请先导入备份恢复客户端保存文件。";

}  // namespace

std::optional<std::string> Entry::render_error(Instant now) const {
  if (last_report && age(*last_report, now) > kReportSilence) return kHeartbeatTimeout;
  const bool loading = !report || report->phase == "loading";
  if (loading && age(created, now) > kLoadLimit) return kLoadTimeout;
  if (native_error) return native_error;
  if (report && report->error) return report->error;
  if (report && report->phase != "loading" && report->overflow) return kPosterOverflow;
  return std::nullopt;
}

bool Entry::ready(Instant now, std::uint64_t generation) const {
  return !render_error(now) && report && report->generation == generation && report->width > 0 &&
         report->height > 0 && !report->overflow && !report->error && report->phase != "loading";
}

bool Entry::expired(Instant now) const {
  const bool loading = !report || report->phase == "loading";
  return (loading && age(created, now) > kLoadLimit) || (last_report && age(*last_report, now) > kReportSilence);
}

void Entry::restart(Instant now) {
  report.reset();
  last_report.reset();
  created = now;
}

bool ActiveDelivery::stale(Instant now) const { return age(started, now) >= kDeliveryLimit; }

HostState::HostState(std::filesystem::path evidence_dir, Clock& clock)
    : HostState(std::move(evidence_dir), std::filesystem::path(), clock) {}

HostState::HostState(std::filesystem::path evidence_dir, std::filesystem::path state_path, Clock& clock)
    : evidence_dir(std::move(evidence_dir)), state_path(std::move(state_path)), clock(clock) {
  auto held = inner.lock();
  held->snapshot = defaults::snapshot("en");
  held->connection = nullptr;
}

std::unique_ptr<HostState> HostState::load(std::filesystem::path evidence_dir, std::filesystem::path state_path,
                                           Clock& clock) {
  auto saved = storage::read_saved(state_path);
  std::unique_ptr<HostState> state(new HostState(std::move(evidence_dir), std::move(state_path), clock));
  if (!saved.ok()) {
    *state->startup_issue.lock() = saved.error();
    return state;
  }
  // The pending mark is not taken over: the reader has already answered a
  // pending file with its recovery copy, so nothing here awaits a receipt.
  auto held = state->inner.lock();
  held->snapshot = std::move(saved.value().snapshot);
  held->paused = saved.value().paused;
  held->disabled = std::move(saved.value().disabled);
  held->connection = std::move(saved.value().connection);
  return state;
}

MutationHold HostState::lock_mutation() { return MutationHold(mutation_lock_); }

storage::SavedState HostState::saved() {
  auto held = inner.lock();
  storage::SavedState state;
  state.schema_version = 1;
  state.snapshot = held->snapshot;
  state.paused = held->paused;
  state.disabled = held->disabled;
  state.connection = held->connection;
  state.pending = held->pending;
  return state;
}

void HostState::hold_startup_problem(std::string message) {
  auto held = inner.lock();
  held->startup_pause = true;
  *startup_issue.lock() = std::move(message);
}

void HostState::clear_startup_problem(Inner& held) {
  held.startup_pause = false;
  startup_issue.lock()->reset();
}

void HostState::defer_initial_locale() { initial_locale_deferred.store(true, std::memory_order_release); }
void HostState::cancel_initial_locale() { initial_locale_deferred.store(false, std::memory_order_release); }
bool HostState::initial_locale_waiting() const { return initial_locale_deferred.load(std::memory_order_acquire); }

Result<bool> HostState::initialize_sample_locale(std::string_view locale) {
  // Waits for the lock only, not for an open delivery: an apply in progress
  // means something was stored, which this answers by ending the wait.
  MutationHold hold = lock_mutation();
  if (!initial_locale_waiting()) return false;
  {
    auto held = inner.lock();
    if (held->pending || held->active || !held->connection.is_null() || held->publish_needed) {
      cancel_initial_locale();
      return false;
    }
  }
  storage::SavedState state = saved();
  state.snapshot = defaults::snapshot(locale);
  if (auto written = storage::write_saved(state_path, state); !written.ok()) return fail(written.error());

  auto held = inner.lock();
  held->snapshot = std::move(state.snapshot);
  held->generation += 1;
  cancel_initial_locale();
  clear_startup_problem(*held);
  return true;
}

Result<MutationHold> HostState::mutation_guard() {
  for (;;) {
    {
      MutationHold hold = lock_mutation();
      // Only what the decision needs: the whole delivery holds a snapshot.
      std::optional<std::string> stale_id;
      {
        auto held = inner.lock();
        if (!held->active) return hold;
        if (held->active->stale(clock.monotonic())) stale_id = held->active->id;
      }
      if (!stale_id && ending_.load(std::memory_order_acquire)) return fail(kEnding);
      if (stale_id) {
        // The restored snapshot is published by the next synchronisation pass.
        TRY(abort_delivery_value(hold, *stale_id));
        return hold;
      }
    }
    // Queueing on the lock instead would keep the delivery's own finish or
    // abort, which take the lock directly, behind this change.
    clock.sleep_for(kDeliveryRecheck);
  }
}

Result<void> HostState::toggle_saved_pause() {
  MutationHold hold = TRY(mutation_guard());
  if (startup_issue.copy()) return fail(kToggleRefused);
  storage::SavedState state = saved();
  state.paused = !state.paused;
  TRY(storage::write_saved(state_path, state));
  inner.lock()->paused = state.paused;
  return success();
}

Result<void> HostState::save_connection_value(const MutationHold&, json::Json record) {
  if (startup_issue.copy()) return fail(kConnectionRefused);
  storage::SavedState state = saved();
  const bool pairing =
      !json::member(record, "connection").is_null() || !json::member(record, "pendingPair").is_null();
  if (storage::holds_sealed_secrets(state.connection) && !pairing) return fail(kConnectionSealed);
  transaction::merge_history(record, state.connection, clock.wall_ms());
  state.connection = std::move(record);
  TRY(storage::write_saved(state_path, state));
  inner.lock()->connection = std::move(state.connection);
  return success();
}

Result<void> HostState::abort_delivery_value(const MutationHold&, std::string_view id) {
  std::optional<ActiveDelivery> active = inner.lock()->active;
  if (!active) return success();
  if (active->id != id) return fail(kOtherDelivery);

  // The disabled displays and the connection record stay as they are now, so
  // the delivery stays in the processed history and cannot come back.
  storage::SavedState state = saved();
  state.snapshot = std::move(active->previous.snapshot);
  state.paused = active->previous.paused;
  state.pending = false;
  Result<void> written = storage::write_saved(state_path, state);

  // Memory goes back whatever the write gave: the delivered snapshot must
  // not stay on screen. An unwritten file keeps its pending mark, which the
  // next start answers with the recovery copy, the same state as here.
  auto held = inner.lock();
  held->snapshot = std::move(state.snapshot);
  held->paused = state.paused;
  held->pending = !written.ok();
  held->active.reset();
  held->generation += 1;
  held->publish_needed = true;
  const Instant now = clock.monotonic();
  for (auto& [display, entry] : held->entries) entry.restart(now);
  if (!written.ok()) *startup_issue.lock() = written.error();
  return written;
}

Result<void> set_preferences(HostState& state, std::optional<bool> paused,
                             std::optional<std::set<std::string>> disabled) {
  MutationHold hold = TRY(state.mutation_guard());
  if (state.startup_issue.copy()) return fail(kPreferencesRefused);
  storage::SavedState saved = state.saved();
  if (paused) saved.paused = *paused;
  if (disabled) saved.disabled = std::move(*disabled);
  TRY(storage::write_saved(state.state_path, saved));
  auto inner = state.inner.lock();
  inner->paused = saved.paused;
  inner->disabled = std::move(saved.disabled);
  return success();
}

Result<void> toggle_preferences(HostState& state) { return state.toggle_saved_pause(); }

Result<void> save_connection(HostState& state, json::Json record) {
  MutationHold hold = TRY(state.mutation_guard());
  return state.save_connection_value(hold, std::move(record));
}

}  // namespace korvane::host

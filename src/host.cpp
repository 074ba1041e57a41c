#include "host.h"

#include "defaults.h"

namespace korvane::host {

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
  startup_issue.lock()->reset();
  return true;
}

}  // namespace korvane::host

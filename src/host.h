#pragma once

// The host's one shared state: the current schedule and its generation, the
// preferences, the stored connection record, the open native apply, one
// entry per wallpaper window with its page's last report, the errors of the
// last window synchronisation, the start-up problem, the pairing request
// waiting for the control page, the page's connection runtime report and the
// first-start wait for the interface language. Built once at set-up and
// shared by every command, the tray, the monitor thread and the window
// synchronisation until the process ends.
//
// Threads. The UI thread runs the event loop and every window call; code on
// other threads reaches it through `on_ui`. Commands, the tray's pause task
// and the monitor thread run on worker threads and block there.
//
// Lock order, never reversed:
//   1. the mutation lock (`HostState::lock_mutation`, `HostState::mutation_guard`),
//   2. the `inner` lock,
//   3. the lock of `startup_issue` or of `connection_runtime`.
// The `pending_pairing` lock is always taken alone, and no code takes the
// `inner` lock while it holds one of the small locks.
//
// The mutation lock serialises every change of the saved state and every
// window synchronisation, and is held across file writes and waits for the
// UI thread; it is never taken on the UI thread, which must stay free to run
// the jobs its holder waits for. The `inner` lock is held only for short
// sections: a worker releases it before it waits for the UI thread, writes a
// file or calls the network. A job on the UI thread may hold it longer,
// since the UI thread runs one job at a time.
//
// Files, one concern each:
//   host.cpp         the state itself: construction and loading, the locks
//                    and the mutation guard, the first-start locale wait, and
//                    the edits of the saved state (preferences, pause, the
//                    connection record, the abort of an open delivery);
//   delivery.cpp     a native apply (delivery.h): committing the delivered
//                    snapshot and finishing the delivery by the windows'
//                    reports;
//   window_sync.cpp  the wallpaper windows (window_sync.h): reconciling them
//                    with the displays, publishing the snapshot, receiving
//                    the pages' reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "display_info.h"
#include "json.h"
#include "pairing.h"
#include "result.h"
#include "scene_report.h"
#include "storage.h"
#include "ui_call.h"

namespace korvane::host {

// A value behind its own plain mutex; the value is reached only through a hold.
template <class T>
class Guarded {
 public:
  class Hold {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Hold(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Hold lock() { return Hold(mutex_, value_); }
  // A copy taken under one short hold.
  T copy() { return *lock(); }

 private:
  std::mutex mutex_;
  T value_{};
};

// The texts a window's entry shows while the host replaces the window.
inline constexpr const char* kHeartbeatTimeout = "渲染心跳超时，正在重新加载";
inline constexpr const char* kLoadTimeout = "海报加载超时，正在重新加载";
inline constexpr const char* kPosterOverflow = "当前尺寸无法完整容纳海报";

// What the status shows, and what a connection save that would drop the
// stored keys answers, while the stored record holds secrets the host could
// not unseal (the record is kept: the keys may open on the next start).
inline constexpr const char* kConnectionSealed =
    "已保存的连接密钥暂时无法解开，连接不可用。请重新启动客户端，或从网站重新连接。";

// A running page reports at least every 2 seconds, and its first render
// within a few; past these limits the window counts as stuck.
inline constexpr auto kReportSilence = std::chrono::seconds(10);
inline constexpr auto kLoadLimit = std::chrono::seconds(20);

// One wallpaper window.
struct Entry {
  model::DisplayInfo display;              // as the window was created or last re-attached for
  std::string label;                       // "wallpaper-" and the window's serial
  std::optional<model::SceneReport> report;  // the last report of the current generation
  std::optional<std::string> native_error;   // a host-side reason shown for the window
  Instant created;                         // created, re-attached or reset by an apply or abort
  std::optional<Instant> last_report;      // when the last report was accepted

  // The first reason the window is not rendering well at `now`, or none.
  std::optional<std::string> render_error(Instant now) const;
  // A good, fitting render of `generation` and no reason against it.
  bool ready(Instant now, std::uint64_t generation) const;
  // The page never finished loading, or stopped reporting.
  bool expired(Instant now) const;
  // Forgets the page's reports and gives it a fresh start from `now`, as an
  // apply or abort does; the native error is the caller's to keep or clear.
  void restart(Instant now);
};

// An open native apply older than this is rolled back by the next change
// or window synchronisation; the control page itself gives up after 22 s.
inline constexpr auto kDeliveryLimit = std::chrono::seconds(60);
// How often a change waiting for an open delivery looks again.
inline constexpr auto kDeliveryRecheck = std::chrono::milliseconds(25);

// The saved state file may hold at most one native apply awaiting its
// receipt check or abort.
struct ActiveDelivery {
  std::string id;
  std::string digest;
  std::uint64_t generation = 0;  // the generation the apply installed
  storage::SavedState previous;  // the state before the apply, also the recovery copy
  Instant started;               // after the recovery copy was written

  // Open for kDeliveryLimit or longer at `now`.
  bool stale(Instant now) const;
};

struct Inner {
  // One text per window that failed to be created or attached in the last
  // synchronisation pass ("wallpaper-N: reason"), or the one error that ended it.
  std::vector<std::string> errors;
  std::optional<ActiveDelivery> active;
  json::Json snapshot;
  json::Json connection;  // the control page's record as stored; null when none
  std::set<std::string> disabled;
  std::map<std::string, Entry> entries;  // by display id, byte order
  // Starts at 1 and only rises: wallpaper pages echo it in their reports, so
  // a report of an earlier snapshot is told apart.
  std::uint64_t generation = 1;
  std::uint64_t window_serial = 0;  // of the last window created
  bool paused = false;  // the saved pause flag
  // A start-up problem pauses the wallpaper for as long as it is held; it is
  // never saved, so the user's own choice comes back with the fix.
  bool startup_pause = false;
  bool pending = false;  // the state file holds an unconfirmed native apply
  bool publish_needed = false;

  // What the desktop shows: paused by the user or by a start-up problem.
  bool effective_paused() const { return paused || startup_pause; }

  // Keeps a synchronisation pass's result in `errors`: its per-window texts,
  // or the one text that ended it, which the pass then fails with.
  Result<void> complete_sync(Result<std::vector<std::string>> result);
};

class HostState;

// Proof that the caller holds the mutation lock; handed to the operations
// that must only run under it.
class MutationHold {
 public:
  MutationHold(MutationHold&&) = default;
  MutationHold& operator=(MutationHold&&) = default;

 private:
  friend class HostState;
  explicit MutationHold(std::mutex& mutex) : lock_(mutex) {}
  std::unique_lock<std::mutex> lock_;
};

class HostState {
 public:
  // The empty state: the English sample, generation 1, nothing paused,
  // disabled, connected, pending or waiting; no state file.
  explicit HostState(std::filesystem::path evidence_dir, Clock& clock = system_clock());

  // The state read from the state file (through its recovery copy while it is
  // pending). Never fails: an unreadable file keeps every default and its
  // reader's text becomes the start-up problem.
  static std::unique_ptr<HostState> load(std::filesystem::path evidence_dir, std::filesystem::path state_path,
                                         Clock& clock = system_clock());

  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  const std::filesystem::path evidence_dir;
  const std::filesystem::path state_path;  // empty for a state that was not loaded
  Clock& clock;

  Guarded<Inner> inner;
  // While it holds a text, preference and connection changes are refused.
  Guarded<std::optional<std::string>> startup_issue;
  // The pairing links' request, read and cleared by the control page.
  connection::PendingPairingSlot pending_pairing;
  Guarded<json::Json> connection_runtime;  // null until the page first reports
  // First start: no wallpaper window until the control page reports its
  // language. Read without the `inner` lock by the synchronisation pass.
  std::atomic<bool> initial_locale_deferred{false};

  // Takes the mutation lock, waiting as long as another holder has it.
  MutationHold lock_mutation();

  // The saved form of the state now, taken under one hold of the `inner` lock.
  storage::SavedState saved();

  // Sets the start-up problem and pauses the wallpaper until it is cleared
  // (by an apply or the first-start rewrite); the saved flag stays as it is.
  void hold_startup_problem(std::string message);
  // Clears the start-up problem and the pause it held. The caller holds the
  // `inner` lock and passes it in.
  void clear_startup_problem(Inner& inner);

  // The program is ending: a change waiting for an open delivery gives up
  // with kEnding instead of rolling it back, so the next start restores the
  // recovery copy.
  void end_waits() { ending_.store(true, std::memory_order_release); }

  void defer_initial_locale();
  void cancel_initial_locale();
  bool initial_locale_waiting() const;

  // First start: rewrites the built-in sample in `locale` ("en" or "zh-CN")
  // once the control page reports it, unless something was stored meanwhile.
  // True when it rewrote the sample, false when there was nothing to do.
  Result<bool> initialize_sample_locale(std::string_view locale);

  // The mutation lock for a change of the saved state. While a delivery is
  // open it lets go and looks again every kDeliveryRecheck, so that the
  // delivery's own finish or abort can get in; a stale delivery it rolls
  // back first. Fails only with the rollback's text.
  Result<MutationHold> mutation_guard();

  // Inverts the saved pause flag.
  Result<void> toggle_saved_pause();
  // Stores the control page's connection record, keeping the host's own
  // history of processed deliveries for the same connection. While the
  // stored record's secrets are still sealed, only a record that starts or
  // holds a pairing replaces it: the page's automatic replacement of a record
  // it cannot use would lose a pairing that may open again.
  Result<void> save_connection_value(const MutationHold& hold, json::Json record);
  // Rolls back the open native apply `id` to the snapshot and pause flag
  // from before it; succeeds without change when none is open. Memory is
  // rolled back even when the state file cannot be written; the write's
  // text then becomes the start-up problem.
  Result<void> abort_delivery_value(const MutationHold& hold, std::string_view id);

  // Installs `snapshot` (already validated), un-pausing when `resume` is set.
  // With `delivery` it is the first phase of a native apply: the delivery is
  // checked against the stored connection and recorded in its history, the
  // state from before becomes the recovery copy and the state file carries
  // the pending mark until the delivery is finished or aborted. The state
  // file is written before memory changes; a refusal changes nothing.
  Result<void> commit_snapshot(const MutationHold& hold, json::Json snapshot, bool resume,
                               std::optional<json::Json> delivery);
  // Confirms the open native apply `id`: the page's connection record must
  // name it and carry its receipt, and the receipt must agree with what the
  // displays show in `status`. Stores the record and clears the pending mark.
  Result<void> finish_delivery_value(const MutationHold& hold, std::string_view id, std::uint64_t generation,
                                     json::Json record, const json::Json& status);

 private:
  HostState(std::filesystem::path evidence_dir, std::filesystem::path state_path, Clock& clock);

  std::mutex mutation_lock_;
  std::atomic<bool> ending_{false};
};

inline constexpr const char* kEnding = "The program is ending";

// The edits of the saved state. Each writes the state file first and
// changes memory only after the write succeeded; a refused or failed edit
// changes nothing. `paused` and `disabled` replace the saved values when given.
Result<void> set_preferences(HostState& state, std::optional<bool> paused,
                             std::optional<std::set<std::string>> disabled);
Result<void> toggle_preferences(HostState& state);
Result<void> save_connection(HostState& state, json::Json record);

// What `on_ui` says when the UI thread dropped its job without running it,
// because the event loop has ended.
inline constexpr const char* kUiClosed = "receiving on a closed channel";

// The door to the UI thread, supplied by the shell.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues `task` to run once on the UI thread, or gives the shell's text
  // when it cannot take it. A queued task that never runs is destroyed.
  virtual Result<void> post(std::function<void()> task) = 0;
  virtual bool is_current() const = 0;
};

// Runs `job` (which returns a Result) once on the UI thread and gives its
// result unchanged, or the text of why it could not run. Blocks the calling
// worker; on the UI thread itself it runs the job at once, since waiting
// there for the UI thread would never end.
template <class F>
std::invoke_result_t<F&> on_ui(UiThread& ui, F job) {
  static_assert(ui_call::IsResult<std::invoke_result_t<F&>>::value, "a UI job returns a Result");
  return ui_call::run_on_loop(
      ui.is_current(), [&ui](std::function<void()> task) { return ui.post(std::move(task)); }, std::move(job),
      kUiClosed);
}

}  // namespace korvane::host

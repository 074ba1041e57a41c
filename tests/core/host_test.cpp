/*
 * Checks how the host judges a window's health, how its state is loaded and saved, how the first
 * start's sample is put into the page's language, and how jobs reach the UI thread. Window health
 * is tested as a pure function of ages, with tables that sit on both sides of each limit. The
 * state tests go through real files and compare memory, file bytes and the start-up problem after
 * each call. For `on_ui`, a small event loop stands in for the platform's and can refuse, hold or
 * drop its tasks, so that each way a job can fail to run is reached on purpose.
 */
#include "host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "defaults.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::host;
using json::Json;
using korvane::testing::FakeClock;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
using std::chrono::nanoseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

// The smallest step past a limit, used to show that the limits themselves still belong to the good
// side.
constexpr auto kMoment = nanoseconds(1);

// A perfect render of generation 1: sized, fitting, no error, not loading.
model::SceneReport good_report() {
  model::SceneReport report;
  report.generation = 1;
  report.width = 1920;
  report.height = 1080;
  report.dpr = 1;
  report.phase = "active";
  report.clock_text = "09:00";
  report.rendered_at = "2024-01-01T09:00:00.000Z";
  return report;
}

// One window and the verdict expected of it. Ages count back from the moment of judging, so a
// negative age is an instant still to come.
struct EntryCase {
  const char* rule;
  std::optional<model::SceneReport> report;
  std::optional<std::string> native_error;
  std::chrono::steady_clock::duration created_age;
  // None while the page has not reported; the age of creation then decides.
  std::optional<std::chrono::steady_clock::duration> last_report_age;
  std::optional<std::string> render_error;
  // Being ready and being expired are separate answers: a window with an error, or one still
  // loading within its time, is neither.
  bool ready;
  bool expired;
};

// Starts from the perfect report and spoils only what the row is about, so a failed row points to
// one rule.
model::SceneReport report_with(void (*change)(model::SceneReport&)) {
  model::SceneReport report = good_report();
  change(report);
  return report;
}

// Two clocks are at work. Without a report the load limit of 20 s runs from creation; once there
// is one, only its age counts, which is why a window created 30 s ago passes with a report of
// exactly 10 s. The reasons have a rank: the host's own error, then the page's error, then
// overflow, and overflow counts only after loading. Such errors make a window not ready but do not
// make it expired. A wrong generation or a zero width also prevents ready, yet gives no error
// text.
const EntryCase kEntryCases[] = {
    {"a report exactly 10 s old still counts", good_report(), {}, seconds(30), seconds(10), {}, true, false},
    {"a moment past 10 s the heartbeat is lost", good_report(), {}, seconds(30), seconds(10) + kMoment,
     kHeartbeatTimeout, false, true},
    {"a page without report has exactly 20 s to load", {}, {}, seconds(20), {}, {}, false, false},
    {"a moment past 20 s the load timed out", {}, {}, seconds(20) + kMoment, {}, kLoadTimeout, false, true},
    {"a silent loading page gives the heartbeat text, not the load text",
     report_with([](auto& r) { r.phase = "loading"; }), {}, seconds(30), seconds(11), kHeartbeatTimeout, false,
     true},
    {"the host's own reason comes before the page's error",
     report_with([](auto& r) { r.error = "图片无法解码"; }), "reveal refused", seconds(1), seconds(1),
     "reveal refused", false, false},
    {"a report of an older generation is not ready",
     report_with([](auto& r) { r.generation = 0; }), {}, seconds(1), seconds(1), {}, false, false},
    {"a report without width is not ready and no error", report_with([](auto& r) { r.width = 0; }), {},
     seconds(1), seconds(1), {}, false, false},
    {"an overflowing failed render shows its own error",
     report_with([](auto& r) { r.overflow = true, r.phase = "error", r.error = "字体缺失"; }), {}, seconds(1),
     seconds(1), "字体缺失", false, false},
    {"an overflowing render without error shows the overflow",
     report_with([](auto& r) { r.overflow = true, r.phase = "error"; }), {}, seconds(1), seconds(1),
     kPosterOverflow, false, false},
    {"overflow while loading is no reason yet",
     report_with([](auto& r) { r.overflow = true, r.phase = "loading"; }), {}, seconds(1), seconds(1), {}, false,
     false},
    {"an instant after now has no age", good_report(), {}, -seconds(60), -seconds(60), {}, true, false},
};

TEST(HostEntry, JudgesWindowHealthByTheAgesOfCreationAndLastReport) {
  const Instant now = FakeClock::kStart;
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.rule);
    Entry entry;
    entry.label = "wallpaper-1";
    entry.report = c.report;
    entry.native_error = c.native_error;
    // For an age of minus 60 s this lands a minute after `now`; such an instant must not count as
    // old.
    entry.created = now - c.created_age;
    if (c.last_report_age) entry.last_report = now - *c.last_report_age;
    EXPECT_EQ(entry.render_error(now), c.render_error);
    // Generation 1 is the one asked for, matching the perfect report; the row with generation 0
    // fails on this alone.
    EXPECT_EQ(entry.ready(now, 1), c.ready);
    EXPECT_EQ(entry.expired(now), c.expired);
  }
}

// The disabled windows are the same in each state built here, so a test that mixes two states
// cannot tell from them which file was read.
storage::SavedState state_with(const char* locale, bool paused, const Json& connection, bool pending) {
  storage::SavedState state;
  state.snapshot = defaults::snapshot(locale);
  state.paused = paused;
  state.disabled = {"win-b", "win-a"};
  state.connection = connection;
  state.pending = pending;
  return state;
}

const Json kConnection = Json::parse(R"({"connection":{"id":"c1","origin":"https://example.test"}})");

// The pending file and its recovery copy disagree on language, pause flag and connection, so each
// check below shows which of the two a field came from.
TEST(HostState, LoadsTheSavedFieldsAndNeverThePendingMark) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  // A pending file stands for an unconfirmed delivery: its recovery copy
  // holds the schedule and pause flag from before it.
  ASSERT_TRUE(storage::write_saved(file, state_with("zh-CN", false, kConnection, true)).ok());
  ASSERT_TRUE(storage::write_saved(storage::recovery_path(file), state_with("en", true, nullptr, false)).ok());

  auto state = HostState::load(folder / "evidence", file);
  EXPECT_EQ(state->state_path, file);
  EXPECT_EQ(state->evidence_dir, folder / "evidence");
  EXPECT_FALSE(state->startup_issue.copy());
  auto inner = state->inner.lock();
  // Schedule and pause flag come from the recovery copy, because the pending delivery was not
  // confirmed.
  EXPECT_EQ(inner->snapshot, defaults::snapshot("en"));
  EXPECT_TRUE(inner->paused);
  EXPECT_EQ(inner->disabled, (std::set<std::string>{"win-a", "win-b"}));
  // The connection comes from the pending file, although the copy has none: undoing the schedule
  // must not unpair the host.
  EXPECT_EQ(inner->connection, kConnection);
  EXPECT_FALSE(inner->pending);
  // Generations start at 1 after a load, also when a delivery was undone on the way.
  EXPECT_EQ(inner->generation, 1u);
  EXPECT_EQ(inner->window_serial, 0u);
}

TEST(HostState, KeepsTheDefaultsWhenTheStateFileIsMissingOrUnreadable) {
  struct Case {
    const char* name;
    const char* file_text;  // none: no file
  } cases[] = {{"no state file", nullptr}, {"damaged state file", "{\"schemaVersion\":1,"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const fs::path file = folder / "state-v1.json";
    if (c.file_text) write_file(file, c.file_text);
    // The storage layer's own answer serves as the expected one, so the test follows its wording
    // and its view of a missing file.
    auto expected = storage::read_saved(file);

    auto state = HostState::load(folder / "evidence", file);
    // A read error is kept as the start-up problem instead of failing the load, and the host goes
    // on with the defaults.
    EXPECT_EQ(state->startup_issue.copy(), expected.ok() ? std::nullopt : std::optional(expected.error()));
    storage::SavedState saved = state->saved();
    EXPECT_EQ(saved.snapshot, defaults::snapshot("en"));
    EXPECT_FALSE(saved.paused);
    EXPECT_TRUE(saved.disabled.empty());
    EXPECT_TRUE(saved.connection.is_null());
    EXPECT_FALSE(saved.pending);
    EXPECT_EQ(state->inner.lock()->generation, 1u);
    if (c.file_text) {
      // The damaged text stays for a later recovery; loading must not overwrite it with defaults.
      EXPECT_EQ(read_file(file), c.file_text);  // left in place
    }
  }
}

TEST(HostState, SavedIsTheRecordOfTheStateInMemory) {
  // Built directly, without a load, so nothing in the record can stem from a file.
  HostState state("evidence");
  {
    // The guard ends with this block, which leaves the lock free when `saved()` reads the same
    // state.
    auto inner = state.inner.lock();
    inner->paused = true;
    inner->pending = true;
    inner->disabled = {"win-1"};
    inner->connection = kConnection;
    inner->publish_needed = true;
  }
  storage::SavedState saved = state.saved();
  EXPECT_EQ(saved.schema_version, 1u);
  EXPECT_TRUE(saved.paused);
  EXPECT_TRUE(saved.pending);
  EXPECT_EQ(saved.disabled, std::set<std::string>{"win-1"});
  EXPECT_EQ(saved.connection, kConnection);
  EXPECT_TRUE(storage::validate(saved).ok());
}

// The first start waits for the control page's language; the sample is
// rewritten in it only when nothing was stored meanwhile.
struct SampleFixture {
  ScratchFolder folder;
  FakeClock clock;
  // Uses `folder` and `clock`, so it has to stay below them. No file exists at this point and the
  // state holds the defaults.
  std::unique_ptr<HostState> state = HostState::load(folder / "evidence", folder / "state-v1.json", clock);

  SampleFixture() {
    // The file must exist before the wait begins, because the tests compare its bytes before and
    // after.
    EXPECT_TRUE(storage::write_saved(state->state_path, state->saved()).ok());  // the set-up's first state file
    state->defer_initial_locale();
  }
  std::string file() const { return read_file(state->state_path); }
};

TEST(HostState, RewritesTheFirstStartSampleInTheReportedLanguageOnce) {
  SampleFixture f;
  *f.state->startup_issue.lock() = "first write failed";  // a failed first write ends with this rewrite

  auto rewritten = f.state->initialize_sample_locale("zh-CN");
  // True means the sample was rewritten, false that there was nothing left to do. Neither is an
  // error.
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_TRUE(rewritten.value());
  EXPECT_EQ(storage::read_saved(f.state->state_path).value().snapshot, defaults::snapshot("zh-CN"));
  EXPECT_FALSE(f.state->initial_locale_waiting());
  EXPECT_FALSE(f.state->startup_issue.copy());
  {
    auto inner = f.state->inner.lock();
    EXPECT_EQ(inner->snapshot, defaults::snapshot("zh-CN"));
    // One rewrite is one step, from generation 1 to 2, and the second call below must not add
    // another.
    EXPECT_EQ(inner->generation, 2u);
    EXPECT_FALSE(inner->publish_needed);  // no window exists yet to publish to
  }

  const std::string after = f.file();
  // The wait is over, so a different language reported later is ignored and the file stays in the
  // first one.
  auto again = f.state->initialize_sample_locale("en");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(f.file(), after);
  EXPECT_EQ(f.state->inner.lock()->generation, 2u);
}

TEST(HostState, AStartUpProblemPausesTheDesktopWithoutTouchingTheSavedFlagUntilItIsCleared) {
  SampleFixture f;
  // Holding a problem pauses what is shown but not the user's own flag. If the two were one, the
  // next write would store a pause that nobody chose.
  f.state->hold_startup_problem("first write failed");
  {
    auto inner = f.state->inner.lock();
    EXPECT_TRUE(inner->effective_paused());
    EXPECT_FALSE(inner->paused);
  }
  EXPECT_FALSE(f.state->saved().paused);  // what any write stores

  // English is already the sample's language, yet the call still counts as a rewrite: its
  // successful write is what clears the problem and the pause.
  ASSERT_TRUE(f.state->initialize_sample_locale("en").value());
  EXPECT_FALSE(storage::read_saved(f.state->state_path).value().paused);
  EXPECT_FALSE(f.state->inner.lock()->effective_paused());
  EXPECT_FALSE(f.state->startup_issue.copy());
}

TEST(HostState, EndsTheFirstStartWaitWithoutRewritingWhenSomethingWasStored) {
  struct Case {
    const char* name;
    // Brings about one reason not to touch the sample. Each row sets only its own condition, so
    // none can hide behind another.
    void (*stored)(HostState&);
  } cases[] = {
      {"a delivery applied first ended the wait", [](HostState& s) { s.cancel_initial_locale(); }},
      {"a connection record was saved", [](HostState& s) { s.inner.lock()->connection = kConnection; }},
      {"an apply awaits its receipt", [](HostState& s) { s.inner.lock()->pending = true; }},
      {"an apply is open", [](HostState& s) { s.inner.lock()->active = ActiveDelivery{}; }},
      {"a snapshot waits to be published", [](HostState& s) { s.inner.lock()->publish_needed = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleFixture f;
    const std::string before = f.file();
    c.stored(*f.state);

    auto answer = f.state->initialize_sample_locale("zh-CN");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_FALSE(answer.value());
    // Only the first row ended the wait beforehand. In the others this call finds the reason and
    // ends it, so a later report cannot overwrite what was stored.
    EXPECT_FALSE(f.state->initial_locale_waiting());
    EXPECT_EQ(f.file(), before);
    EXPECT_EQ(f.state->inner.lock()->generation, 1u);
    EXPECT_EQ(f.state->inner.lock()->snapshot, defaults::snapshot("en"));
  }
}

TEST(HostState, AFailedSampleRewriteKeepsWaitingAndChangesNothing) {
  ScratchFolder folder;
  // A plain file takes the place of the state folder, so no write beneath it can succeed.
  write_file(folder / "blocker", "a file where the state folder should be");
  auto state = HostState::load(folder / "evidence", folder / "blocker" / "state-v1.json");
  state->defer_initial_locale();

  auto answer = state->initialize_sample_locale("zh-CN");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), storage::write_saved(state->state_path, state->saved()).error());
  // The wait goes on after a failed write, which lets a later call try again. Memory keeps the old
  // language, in step with what could not be stored.
  EXPECT_TRUE(state->initial_locale_waiting());
  EXPECT_EQ(state->inner.lock()->snapshot, defaults::snapshot("en"));
  EXPECT_EQ(state->inner.lock()->generation, 1u);
}

// A UI thread of the test's own: one thread running queued tasks, which can
// be told to refuse tasks or to end with tasks still queued.
class TestUiThread final : public UiThread {
 public:
  TestUiThread() : thread_([this] { loop(); }) {}
  // Joins the thread, since destroying a joinable `std::thread` would terminate the program.
  ~TestUiThread() override { end(false); }

  Result<void> post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    // A refused task is not queued, and the caller learns it from the result instead of waiting
    // for a task that will not run.
    if (refusal_) return fail(*refusal_);
    tasks_.push_back(std::move(task));
    if (!holding_) wake_.notify_one();
    return success();
  }
  // True only inside a task. This is how `on_ui` can tell that it need not queue.
  bool is_current() const override { return std::this_thread::get_id() == thread_.get_id(); }

  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  // Tasks are still accepted from now on but stay in the queue, which gives a test time to act
  // while one is waiting.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Ends the loop; with `drop_queued`, the tasks still queued never run.
  void end(bool drop_queued) {
    // The dropped tasks are moved here and destroyed once the mutex is free, because destroying a
    // task may wake or run code that belongs to whoever posted it.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      if (drop_queued) dropped.swap(tasks_);
      wake_.notify_one();
    }
    dropped.clear();
    // The destructor comes here again after a test has ended the loop itself; the check keeps it
    // from joining twice.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (!holding_ && !tasks_.empty()); });
      // Stopping comes before the queue, so a task not yet started is left alone.
      if (stop_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs without the mutex, otherwise it could not post another one and other threads
      // could not queue meanwhile. The lock is taken back before the next wait, which needs it
      // held.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<std::string> refusal_;
  bool holding_ = false;
  bool stop_ = false;
  // Declared last because the loop starts at once and uses the members above, which must already
  // be built.
  std::thread thread_;
};

TEST(HostOnUi, RunsTheJobOnTheUiThreadAndGivesItsOwnResult) {
  TestUiThread ui;
  // The job's answer proves where it ran: it is true only on the loop's own thread.
  auto value = on_ui(ui, [&]() -> Result<bool> { return ui.is_current(); });
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_TRUE(value.value());

  auto refused = on_ui(ui, []() -> Result<int> { return fail("Window disappeared"); });
  EXPECT_EQ(refused.error(), "Window disappeared");

  // An exception must not leave the UI thread's loop, so it comes back as an error with the
  // exception's text.
  auto thrown = on_ui(ui, []() -> Result<void> { throw std::runtime_error("bad window"); });
  EXPECT_EQ(thrown.error(), "bad window");

  // A job that needs the UI thread again, from the UI thread, runs at once.
  auto nested = on_ui(ui, [&]() -> Result<int> { return on_ui(ui, []() -> Result<int> { return 7; }); });
  // Had the inner job been queued, it would have waited for the thread that was busy with the
  // outer one, and this line would not be reached.
  EXPECT_EQ(nested.value(), 7);
}

TEST(HostOnUi, ReportsAJobThatCouldNotRun) {
  TestUiThread refusing;
  refusing.refuse("the event loop is gone");
  EXPECT_EQ(on_ui(refusing, []() -> Result<int> { return 1; }).error(), "the event loop is gone");

  TestUiThread ending;
  ending.hold();
  // Atomic because the job would set it on the UI thread while the test's thread reads it.
  std::atomic<bool> ran{false};
  // `on_ui` blocks until its job is settled, so it needs a thread of its own while this one ends
  // the loop.
  std::thread waiter([&] {
    auto answer = on_ui(ending, [&]() -> Result<void> {
      ran = true;
      return success();
    });
    EXPECT_EQ(answer.error(), kUiClosed);
  });
  while (ending.queued() == 0) std::this_thread::yield();
  // Reached only once the job is in the queue. Ending the loop earlier would test a different case
  // from a job that was accepted and then lost.
  ending.end(true);
  waiter.join();
  EXPECT_FALSE(ran);
}

}  // namespace

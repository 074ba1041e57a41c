/*
 * Runs the host's edits, aborts and mutation guard against a real state file in a scratch folder
 * and a clock the test moves by hand. The tests set up a Host, change it through the free edit
 * functions or `abort`, then compare the file on disk with the state behind `inner`, since each
 * operation touches both. `open_delivery` builds by hand the half-finished situation that the
 * abort and guard tests start from. Generations tell how often the schedule changed: 1 after
 * loading, 2 once a delivery is open, 3 after its rollback. The tests with a broken folder show
 * which side gives way when the write fails.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "defaults.h"
#include "host.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::host;
using json::Json;
using korvane::testing::FakeClock;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeliveryId = "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f";

// The stored record of a paired connection that has processed one delivery.
Json connection_record(std::uint64_t expires_at) {
  // The record has one processed entry, whose expiry the caller picks. Tests compare whole
  // records, so the same expiry must be passed again to build the expected value.
  Json record = Json::parse(R"({"connection":{"id":"c1","origin":"https://example.test"},"keys":{"deviceId":"d1"}})");
  record["processed"] = Json::array({{{"expiresAt", expires_at}, {"id", kDeliveryId}}});
  return record;
}

// Only the generation varies. The report must carry the one it is meant to answer for.
model::SceneReport good_report(std::uint64_t generation) {
  model::SceneReport report;
  report.generation = generation;
  report.width = 800;
  report.height = 600;
  report.dpr = 1;
  report.phase = "active";
  report.rendered_at = "2024-01-01T09:00:00.000Z";
  return report;
}

// A host with a state file in a scratch folder, one wallpaper window entry
// and a clock of the test's own.
struct Host {
  // Members are built in this order: `file` needs `folder`, and the constructor then hands `file`
  // and `clock` to the state. The state also goes first on destruction, while clock and folder
  // still exist.
  ScratchFolder folder;
  FakeClock clock;
  fs::path file = folder / "state" / "state-v1.json";
  std::unique_ptr<HostState> state;

  Host() {
    // The default state is stored before the load, so each test starts with a readable file and
    // can compare its bytes.
    EXPECT_TRUE(storage::write_saved(file, storage::default_state()).ok());
    state = HostState::load(folder / "evidence", file, clock);
    Entry entry;
    entry.label = "wallpaper-1";
    entry.display.id = "win-1";
    entry.created = clock.monotonic();
    state->inner.lock()->entries["win-1"] = entry;
  }

  storage::SavedState on_disk() { return storage::read_raw(file).value(); }

  // What the apply of a delivery leaves behind: the state from before as
  // the recovery copy, the delivered schedule pending in the state file and
  // in memory, the delivery recorded, and the window showing it.
  void open_delivery() {
    storage::SavedState previous = state->saved();
    // The recovery copy is written from the state before the delivery, and only then is the state
    // file overwritten with the pending one.
    ASSERT_TRUE(storage::write_saved(storage::recovery_path(file), previous).ok());
    storage::SavedState next = previous;
    next.snapshot = defaults::snapshot("zh-CN");
    // The record expires ten minutes (600,000 ms) after the current wall time.
    next.connection = connection_record(clock.wall_ms() + 600'000);
    next.pending = true;
    ASSERT_TRUE(storage::write_saved(file, next).ok());
    auto inner = state->inner.lock();
    inner->snapshot = next.snapshot;
    inner->connection = next.connection;
    inner->pending = true;
    // Raised before `active` and the report are filled in, so that both carry the new generation,
    // 2.
    inner->generation += 1;
    inner->active = ActiveDelivery{kDeliveryId, std::string(64, 'a'), inner->generation, previous, clock.monotonic()};
    Entry& entry = inner->entries["win-1"];
    entry.report = good_report(inner->generation);
    entry.last_report = clock.monotonic();
    entry.native_error = "presentation check failed";
  }

  // Makes every later write of the state file fail: its folder becomes a file.
  void break_state_folder() {
    fs::remove_all(file.parent_path());
    write_file(file.parent_path(), "not a folder");
  }
};

// The hold is passed on as the caller's mutation lock and lives until the abort has returned.
Result<void> abort(HostState& state, std::string_view id) {
  MutationHold hold = state.lock_mutation();
  return state.abort_delivery_value(hold, id);
}

TEST(HostEdits, StorePreferencesOnDiskThenInMemory) {
  Host host;
  // The names are given out of order; the set sorts them and the file must give the same set back.
  ASSERT_TRUE(set_preferences(*host.state, true, std::set<std::string>{"win-2", "win-1"}).ok());
  // An absent value leaves that preference alone, so this call must not reset what the one before
  // it stored.
  ASSERT_TRUE(set_preferences(*host.state, std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(host.on_disk().paused);
  EXPECT_EQ(host.on_disk().disabled, (std::set<std::string>{"win-1", "win-2"}));

  ASSERT_TRUE(set_preferences(*host.state, false, std::nullopt).ok());
  // Two toggles from false go to true and back to false, leaving the disabled windows untouched.
  ASSERT_TRUE(toggle_preferences(*host.state).ok());
  ASSERT_TRUE(toggle_preferences(*host.state).ok());
  storage::SavedState disk = host.on_disk();
  EXPECT_FALSE(disk.paused);
  EXPECT_EQ(disk.disabled.size(), 2u);
  EXPECT_FALSE(host.state->inner.lock()->paused);
  EXPECT_EQ(host.state->inner.lock()->disabled, disk.disabled);

  // The edits never change the pending mark; they write the one in memory.
  host.state->inner.lock()->pending = true;
  ASSERT_TRUE(toggle_preferences(*host.state).ok());
  EXPECT_TRUE(storage::read_raw(host.file).value().pending);
}

// The page may send a stale list of processed deliveries. The host's own list has to survive the
// save, or a delivery already applied would no longer be known, while the page's other fields are
// taken over.
TEST(HostEdits, SavingTheConnectionKeepsTheHostsDeliveries) {
  Host host;
  const std::uint64_t expiry = host.clock.wall_ms() + 1000;
  host.state->inner.lock()->connection = connection_record(expiry);
  // Memory and file both hold the valid delivery before the page's record arrives.
  ASSERT_TRUE(storage::write_saved(host.file, host.state->saved()).ok());

  Json page = connection_record(expiry);
  // This entry expired at millisecond 1, long before the clock's time, and the host's entry is
  // absent from the list.
  page["processed"] = Json::parse(R"([{"expiresAt":1,"id":"expired"}])");
  page["lastRevision"] = 4;
  ASSERT_TRUE(save_connection(*host.state, page).ok());

  Json expected = connection_record(expiry);
  expected["lastRevision"] = 4;
  EXPECT_EQ(host.on_disk().connection, expected);
  EXPECT_EQ(host.state->inner.lock()->connection, expected);
}

struct Edit {
  const char* name;
  const char* refusal;  // while a start-up problem is set
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  Result<void> (*run)(HostState&);
};

const Edit kEdits[] = {
    {"preferences", "请先导入备份恢复损坏的配置，原文件已保留。",
     [](HostState& s) { return set_preferences(s, true, std::set<std::string>{"win-1"}); }},
    {"pause toggle", "请先恢复损坏的配置。", [](HostState& s) { return toggle_preferences(s); }},
    {"connection record", "请先导入备份恢复客户端保存文件。",
     [](HostState& s) { return save_connection(s, connection_record(1'800'000'000'000)); }},
};

// Each edit gets a fresh Host per half. The first half refuses before anything is written; the
// second lets the write itself fail, and memory must still show the old values, which holds only
// if memory is changed after a successful write.
TEST(HostEdits, ARefusedOrUnwrittenEditChangesNothing) {
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    {
      Host host;
      *host.state->startup_issue.lock() = "客户端保存文件损坏，原文件已保留。请导入备份恢复。";
      const std::string before = read_file(host.file);
      EXPECT_EQ(edit.run(*host.state).error(), edit.refusal);
      EXPECT_EQ(read_file(host.file), before);
      EXPECT_FALSE(host.state->saved().paused);
      EXPECT_TRUE(host.state->saved().connection.is_null());
    }
    {
      Host host;
      host.break_state_folder();
      auto written = edit.run(*host.state);
      EXPECT_FALSE(written.ok());
      // Repeating the write in the same broken folder yields the storage layer's own message, so
      // the expected text need not be spelled out here.
      EXPECT_EQ(written.error(), storage::write_saved(host.file, host.state->saved()).error());
      storage::SavedState memory = host.state->saved();
      EXPECT_FALSE(memory.paused);
      EXPECT_TRUE(memory.disabled.empty());
      EXPECT_TRUE(memory.connection.is_null());
    }
  }
}

TEST(HostAbort, WithoutAnOpenDeliverySucceedsAndChangesNothing) {
  Host host;
  const std::string before = read_file(host.file);
  ASSERT_TRUE(abort(*host.state, kDeliveryId).ok());
  EXPECT_EQ(read_file(host.file), before);
  auto inner = host.state->inner.lock();
  EXPECT_EQ(inner->generation, 1u);
  EXPECT_FALSE(inner->publish_needed);
}

TEST(HostAbort, RestoresTheStateFromBeforeAndKeepsTheDeliveryRecorded) {
  Host host;
  host.open_delivery();
  const std::string delivered = read_file(host.file);
  // An abort must name the open delivery. A different id is refused and leaves the file, the
  // delivery and its generation as they were.
  EXPECT_EQ(abort(*host.state, "another").error(), "不能恢复其他应用事务。");
  EXPECT_EQ(read_file(host.file), delivered);
  EXPECT_TRUE(host.state->inner.lock()->active);

  // Moving the clock makes the restarted creation time differ from the one set in the constructor.
  host.clock.advance(seconds(5));
  ASSERT_TRUE(abort(*host.state, kDeliveryId).ok());
  storage::SavedState disk = host.on_disk();
  EXPECT_EQ(disk.snapshot, defaults::snapshot("en"));
  EXPECT_FALSE(disk.pending);
  // The state from before had no connection record, so this one comes from the delivery. Its
  // expiry was set five seconds ago, hence the 5000 taken off the present time.
  EXPECT_EQ(disk.connection, connection_record(host.clock.wall_ms() - 5000 + 600'000));

  auto inner = host.state->inner.lock();
  EXPECT_FALSE(inner->active);
  EXPECT_FALSE(inner->pending);
  EXPECT_EQ(inner->snapshot, defaults::snapshot("en"));
  EXPECT_EQ(inner->generation, 3u);  // one above the apply's
  EXPECT_TRUE(inner->publish_needed);
  // The window's report belonged to the withdrawn generation, so it is dropped and the creation
  // time starts again, which gives the page a full loading period for the restored schedule. The
  // host's own error is kept.
  const Entry& entry = inner->entries.at("win-1");
  EXPECT_FALSE(entry.report);
  EXPECT_FALSE(entry.last_report);
  EXPECT_EQ(entry.created, host.clock.monotonic());
  EXPECT_EQ(entry.native_error, "presentation check failed");
}

// The rollback in memory cannot depend on the disk. The failed write becomes the start-up problem,
// which in turn makes later edits refuse.
TEST(HostAbort, RollsBackMemoryEvenWhenTheStateFileCannotBeWritten) {
  Host host;
  host.open_delivery();
  host.break_state_folder();

  auto aborted = abort(*host.state, kDeliveryId);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(host.state->startup_issue.copy(), aborted.error());
  auto inner = host.state->inner.lock();
  EXPECT_FALSE(inner->active);
  EXPECT_TRUE(inner->pending);  // the file still holds the delivery
  EXPECT_EQ(inner->snapshot, defaults::snapshot("en"));
  EXPECT_EQ(inner->generation, 3u);
  EXPECT_TRUE(inner->publish_needed);
}

TEST(HostMutationGuard, AnEditWaitsForTheOpenDeliveryToEnd) {
  Host host;
  host.open_delivery();
  // The future is declared after `host`, so it is destroyed first, and its destructor waits for
  // the thread that still uses the host.
  auto edit = std::async(std::launch::async, [&] { return set_preferences(*host.state, true, std::nullopt); });
  while (host.clock.sleeps() < 3) std::this_thread::yield();  // it is waiting, not queued on the lock
  // While waiting, the edit has changed nothing in memory. It cannot be holding the mutation lock
  // either, or the abort below would never get it.
  EXPECT_FALSE(host.state->inner.lock()->paused);

  ASSERT_TRUE(abort(*host.state, kDeliveryId).ok());  // the page's abort gets in between
  ASSERT_TRUE(edit.get().ok());
  storage::SavedState disk = host.on_disk();
  EXPECT_TRUE(disk.paused);
  EXPECT_EQ(disk.snapshot, defaults::snapshot("en"));
  EXPECT_EQ(host.state->inner.lock()->generation, 3u);  // one abort only
}

TEST(HostMutationGuard, RollsBackADeliveryOpenForSixtySecondsAndProceeds) {
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration open_for;
    bool waits;
  } cases[] = {
      {"open for 60 s: rolled back at once", seconds(60), false},
      {"open for 59 s: waits until it is 60 s old", seconds(59), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.open_delivery();
    host.clock.advance(c.open_for);
    host.clock.advance_on_sleep(true);  // each recheck lets 25 ms pass

    // No other thread is here to abort, so the toggle has to roll the delivery back itself. At 60
    // s it does so without sleeping; from 59 s it needs 1000 ms / 25 ms = 40 rechecks to reach the
    // limit.
    ASSERT_TRUE(toggle_preferences(*host.state).ok());
    EXPECT_EQ(host.clock.sleeps() > 0, c.waits);
    storage::SavedState disk = host.on_disk();
    // The rollback restores the unpaused state first and the toggle then works on that, so the
    // result is paused.
    EXPECT_TRUE(disk.paused);
    EXPECT_FALSE(disk.pending);
    EXPECT_EQ(disk.snapshot, defaults::snapshot("en"));
    auto inner = host.state->inner.lock();
    EXPECT_FALSE(inner->active);
    EXPECT_EQ(inner->generation, 3u);
  }
}

}  // namespace

/*
 * Follows a delivery through the host: update_snapshot opens it, then finish_delivery commits it
 * against its receipt and the display status, or abort_delivery brings back the state from before.
 * While it is open, the state file carries the new schedule with a pending mark, the recovery copy
 * holds the old state, and the active entry in memory ties the two together. The generation rises
 * with an apply and with a rollback, but not with a finish. The refusal tests take a picture of
 * files and memory just before the call and compare it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base64.h"
#include "defaults.h"
#include "delivery.h"
#include "host.h"
#include "status.h"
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

// This id is in capitals and the next one in braces; both are valid forms, and an id is recorded
// exactly as it was sent.
constexpr const char* kId = "6F1C2A4E-8D3B-4C5A-9E7F-0A1B2C3D4E5F";
constexpr const char* kOtherId = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";
const std::string kDigest = std::string(32, 'a') + std::string(32, 'F');

// Has no history and no last-delivery members, so whatever a test finds of these was written by
// the host.
Json paired_record() {
  return Json::parse(
      R"({"connection":{"id":"c1","origin":"https://example.test"},"keys":{"deviceId":"d1","token":"t"}})");
}

// The schedule a delivery brings: the Chinese sample at revision 7.
Json delivered_snapshot(Json revision = 7u) {
  Json snapshot = defaults::snapshot("zh-CN");
  // The revision is passed as JSON so that a test can ask for 7.0, which does not count as
  // revision 7.
  snapshot["config"]["revision"] = std::move(revision);
  return snapshot;
}

// Turns standard base64 into the URL form by swapping its two special characters and removing the
// padding.
std::string url64(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

// The defaults fit paired_record() and Host::delivery(). The screens are empty objects because the
// tests vary only how many there are.
Json receipt_payload(std::string status = "applied", std::size_t screens = 1) {
  Json payload = {{"id", kId}, {"digest", kDigest}, {"revision", 7u}, {"connectionId", "c1"},
                  {"deviceId", "d1"}, {"protocol", 1u}, {"status", status}};
  payload["screens"] = Json::array();
  for (std::size_t i = 0; i < screens; ++i) payload["screens"].push_back(Json::object());
  return payload;
}

std::string receipt(const Json& payload) { return "eyJhbGciOiJFUzI1NiJ9." + url64(payload.dump()) + ".c2ln"; }

// One display on Windows, presented and showing `generation`.
Json live_status(std::uint64_t generation) {
  Json display = {{"id", "win-1"}, {"ready", true}, {"error", nullptr}};
  // The finish check needs both members: presented tells that the window is shown, and the report
  // tells which generation the page is drawing.
  display["native"] = {{"presented", true}};
  display["report"] = {{"generation", generation}};
  return {{"platform", "windows"}, {"paused", false}, {"displays", Json::array({display})},
          {"disabled", Json::array()}, {"errors", Json::array()}};
}

// A host with a paired connection stored in a scratch folder, one wallpaper
// window entry, a clock of the test's own and a publisher that only counts.
struct Host {
  // Members are initialised in this order, so file can use folder and recovery can use file. The
  // state is declared after the clock and the folder and is therefore destroyed before them.
  ScratchFolder folder;
  FakeClock clock;
  fs::path file = folder / "state" / "state-v1.json";
  fs::path recovery = storage::recovery_path(file);
  std::unique_ptr<HostState> state;
  int publishes = 0;
  Result<void> publish_answer = success();
  // Captures this, so a Host has to stay where it was built.
  PublishSnapshot publish = [this](HostState& s) -> Result<void> {
    ++publishes;
    if (!publish_answer.ok()) return publish_answer;
    // Cleared only on success, so after a failure the publish is still owed. The lock is a
    // temporary that lasts for this one statement.
    s.inner.lock()->publish_needed = false;
    return success();
  };

  // Writes the state to disk first and then loads it, as a start would. It is paused so that a
  // test can see whether an apply resumes. EXPECT is used because ASSERT returns from the
  // function, which a constructor does not allow.
  Host() {
    storage::SavedState saved = storage::default_state();
    saved.paused = true;
    saved.connection = paired_record();
    EXPECT_TRUE(storage::write_saved(file, saved).ok());
    state = HostState::load(folder / "evidence", file, clock);
    Entry entry;
    entry.label = "wallpaper-1";
    entry.display.id = "win-1";
    entry.created = clock.monotonic();
    // Gives each test an old error to look for: an apply clears it, a rollback does not touch it.
    entry.native_error = "presentation check failed";
    state->inner.lock()->entries["win-1"] = entry;
  }

  // The expiry counts from the fake clock at the time of the call, so a delivery built before the
  // clock moves on has less time left. The extra member shows that unknown members are no reason
  // for a refusal.
  Json delivery(std::uint64_t expires_in = 600'000) {
    return {{"id", kId}, {"digest", kDigest}, {"expiresAt", clock.wall_ms() + expires_in},
            {"connectionId", "c1"}, {"revision", 7u}, {"extra", "ignored"}};
  }

  // The full path, which waits for an open delivery before it applies and publishes afterwards.
  Result<void> apply(Json snapshot, bool resume, std::optional<Json> request) {
    return update_snapshot(*state, publish, std::move(snapshot), resume, std::move(request));
  }
  // Goes straight to the commit with the mutation lock held, without the wait and without a
  // publish. The hold lives until commit_snapshot has returned.
  Result<void> commit(Json snapshot, std::optional<Json> request) {
    MutationHold hold = state->lock_mutation();
    return state->commit_snapshot(hold, std::move(snapshot), false, std::move(request));
  }
  // A failed ASSERT leaves only this helper, so the calling test still runs on.
  void open_delivery() { ASSERT_TRUE(apply(delivered_snapshot(), false, delivery()).ok()); }

  // The page's record after the receipt was signed.
  Json finished_record(const Json& payload = receipt_payload()) {
    // Starts from the connection in memory, so it must be called after the delivery was opened:
    // the digest and revision recorded then have to match at the finish.
    Json record = state->inner.lock()->connection;
    record["lastReceipt"] = receipt(payload);
    return record;
  }
  // Answers the status question with a fixed record, so a test decides what the displays seem to
  // show.
  Result<void> finish(Json record, std::uint64_t generation, const Json& status) {
    return finish_delivery(*state, [&](HostState&) -> Result<Json> { return status; }, kId, generation,
                           std::move(record));
  }

  // Reads the file as it stands, pending mark included, whereas read_saved turns to the recovery
  // copy while that mark is set.
  storage::SavedState on_disk() { return storage::read_raw(file).value(); }
  std::uint64_t generation() { return state->inner.lock()->generation; }
};

// Everything a refused or failed call must leave alone.
struct Picture {
  std::string file;
  std::string recovery;
  storage::SavedState memory;
  std::uint64_t generation;
  bool active;
  bool publish_needed;
  std::optional<std::string> native_error;

  // A path broken into a folder reads as nothing.
  static std::string content(const fs::path& path) { return fs::is_regular_file(path) ? read_file(path) : ""; }

  // Leaves memory empty. The callers fill it from saved() once this function has returned and
  // released the lock on the inner state.
  static Picture of(Host& host) {
    auto inner = host.state->inner.lock();
    Picture p{content(host.file), content(host.recovery), {}, inner->generation, inner->active.has_value(),
              inner->publish_needed, inner->entries.at("win-1").native_error};
    return p;
  }
  void expect_same(Host& host) const {
    // Reads everything again and compares it member by member, so a failure names what changed.
    Picture now = of(host);
    now.memory = host.state->saved();
    EXPECT_EQ(now.file, file);
    EXPECT_EQ(now.recovery, recovery);
    EXPECT_EQ(now.memory.snapshot, memory.snapshot);
    EXPECT_EQ(now.memory.paused, memory.paused);
    EXPECT_EQ(now.memory.connection, memory.connection);
    EXPECT_EQ(now.memory.pending, memory.pending);
    EXPECT_EQ(now.generation, generation);
    EXPECT_EQ(now.active, active);
    EXPECT_EQ(now.publish_needed, publish_needed);
    EXPECT_EQ(now.native_error, native_error);
  }
};

Picture picture(Host& host) {
  Picture p = Picture::of(host);
  p.memory = host.state->saved();
  return p;
}

TEST(Apply, PlainInstallsTheDocumentAndResumesOnlyWhenAsked) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "keep the pause");
    Host host;
    // A plain apply keeps no copy of the old state, so this file must come out untouched.
    write_file(host.recovery, "stale");
    *host.state->startup_issue.lock() = "damaged";
    // A schedule that was applied on request replaces the initial sample, so the wait for the
    // first locale must end with it.
    host.state->defer_initial_locale();
    // Moves the clock on so that a new creation time on the entry differs from the one set at
    // loading.
    host.clock.advance(seconds(3));

    ASSERT_TRUE(host.apply(delivered_snapshot(), resume, std::nullopt).ok());
    storage::SavedState disk = host.on_disk();
    EXPECT_EQ(disk.snapshot, delivered_snapshot());
    EXPECT_EQ(disk.paused, !resume);
    EXPECT_FALSE(disk.pending);
    EXPECT_EQ(disk.connection, paired_record());
    EXPECT_EQ(read_file(host.recovery), "stale");
    EXPECT_FALSE(host.state->startup_issue.copy());
    EXPECT_FALSE(host.state->initial_locale_waiting());
    EXPECT_EQ(host.publishes, 1);

    auto inner = host.state->inner.lock();
    EXPECT_EQ(inner->snapshot, delivered_snapshot());
    EXPECT_EQ(inner->paused, !resume);
    EXPECT_FALSE(inner->active);
    // Loading gives generation 1 and the single apply makes it 2.
    EXPECT_EQ(inner->generation, 2u);
    const Entry& entry = inner->entries.at("win-1");
    EXPECT_FALSE(entry.native_error);
    EXPECT_EQ(entry.created, host.clock.monotonic());
  }
}

TEST(Apply, NativeKeepsTheStateFromBeforeAndMarksTheFilePending) {
  Host host;
  const storage::SavedState before = host.state->saved();
  // The largest expiry still accepted, 630 seconds ahead.
  ASSERT_TRUE(host.apply(delivered_snapshot(), true, host.delivery(630'000)).ok());

  // The copy must hold the old schedule, the old pause and no pending mark, since a start falls
  // back to it.
  storage::SavedState copy = storage::read_raw(host.recovery).value();
  EXPECT_EQ(copy.snapshot, before.snapshot);
  EXPECT_TRUE(copy.paused);
  EXPECT_FALSE(copy.pending);

  storage::SavedState disk = host.on_disk();
  EXPECT_TRUE(disk.pending);
  EXPECT_FALSE(disk.paused);
  EXPECT_EQ(disk.snapshot, delivered_snapshot());
  // The expected record is the paired one plus the history entry and the last-delivery members.
  // The receipt stays empty until the finish.
  Json recorded = paired_record();
  recorded["processed"] = Json::array({{{"expiresAt", host.clock.wall_ms() + 630'000}, {"id", kId}}});
  recorded["lastId"] = kId;
  recorded["lastRevision"] = 7u;
  recorded["lastDigest"] = kDigest;
  recorded["lastReceipt"] = "";
  EXPECT_EQ(disk.connection, recorded);
  // Until the receipt is checked, a start would show the state from before.
  EXPECT_EQ(storage::read_saved(host.file).value().snapshot, before.snapshot);

  auto inner = host.state->inner.lock();
  // Checked with ASSERT because the lines below read through the optional.
  ASSERT_TRUE(inner->active);
  EXPECT_EQ(inner->active->id, kId);
  EXPECT_EQ(inner->active->digest, kDigest);
  EXPECT_EQ(inner->active->generation, 2u);
  EXPECT_EQ(inner->active->previous.snapshot, before.snapshot);
  EXPECT_EQ(inner->active->started, host.clock.monotonic());
  EXPECT_EQ(inner->generation, 2u);
  EXPECT_TRUE(inner->pending);
  EXPECT_EQ(inner->connection, recorded);
}

struct Refusal {
  const char* name;
  const char* message;
  // Runs on a new Host and may alter the host, the schedule or the delivery. What it does to the
  // host is part of the state from before.
  std::function<void(Host&, Json& snapshot, Json& delivery)> prepare;
};

// Adds one entry that expires right now on top of count live ones. It must not count towards the
// limit, so 511 still leaves room and 512 does not.
void set_live_entries(Host& host, std::size_t count) {
  Json record = paired_record();
  record["processed"] = Json::array();
  for (std::size_t i = 0; i < count; ++i)
    record["processed"].push_back({{"expiresAt", host.clock.wall_ms() + 1000}, {"id", "d" + std::to_string(i)}});
  record["processed"].push_back({{"expiresAt", host.clock.wall_ms()}, {"id", "expired"}});
  ASSERT_TRUE(save_connection(*host.state, record).ok());
}

const char* const kMismatch = "应用事务与当前连接不一致或已经过期。";

// Most rows spoil one member of a delivery that would be accepted. The last three depend on the
// host's history: a full list, an id used before and a delivery still open.
const Refusal kRefusals[] = {
    {"no id", "缺少应用 ID。", [](Host&, Json&, Json& d) { d.erase("id"); }},
    {"id no string", "缺少应用 ID。", [](Host&, Json&, Json& d) { d["id"] = 5; }},
    {"no digest", "缺少应用摘要。", [](Host&, Json&, Json& d) { d.erase("digest"); }},
    {"expiry no integer", "缺少应用截止时间。", [](Host&, Json&, Json& d) { d["expiresAt"] = 1.8e12; }},
    {"other connection", kMismatch, [](Host&, Json&, Json& d) { d["connectionId"] = "c2"; }},
    {"no connection stored", kMismatch,
     [](Host& h, Json&, Json&) { h.state->inner.lock()->connection = nullptr; }},
    {"revision 7 for 7.0", kMismatch, [](Host&, Json& s, Json&) { s = delivered_snapshot(7.0); }},
    {"id no UUID", kMismatch, [](Host&, Json&, Json& d) { d["id"] = "delivery-1"; }},
    {"digest of 63", kMismatch, [](Host&, Json&, Json& d) { d["digest"] = kDigest.substr(1); }},
    {"digest of 65", kMismatch, [](Host&, Json&, Json& d) { d["digest"] = kDigest + "a"; }},
    {"expired now", kMismatch, [](Host& h, Json&, Json& d) { d["expiresAt"] = h.clock.wall_ms(); }},
    {"expiry too far", kMismatch, [](Host& h, Json&, Json& d) { d["expiresAt"] = h.clock.wall_ms() + 630'001; }},
    {"512 live entries", "应用过于频繁，请稍后重试。", [](Host& h, Json&, Json&) { set_live_entries(h, 512); }},
    {"already processed", "这次应用已处理，请重新发起。",
     [](Host& h, Json&, Json& d) {
       // Opening and aborting leaves the id in the history, so the same delivery is refused
       // although nothing is open any more.
       h.open_delivery();
       ASSERT_TRUE(abort_delivery(*h.state, h.publish, kId).ok());
       // Renews the expiry, so that only the repeated id can be the reason.
       d["expiresAt"] = h.clock.wall_ms() + 1000;
     }},
    {"a delivery is open", "已有原生应用正在进行。",
     [](Host& h, Json&, Json& d) {
       h.open_delivery();
       // Uses a different id, so that the refusal comes from the open delivery and not from the
       // repeated id.
       d["id"] = kOtherId;
     }},
};

TEST(Apply, EveryRefusalChangesNothing) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    Host host;
    Json snapshot = delivered_snapshot();
    Json delivery = host.delivery();
    refusal.prepare(host, snapshot, delivery);
    // Taken after prepare, which may itself open a delivery or rewrite the record.
    const Picture before = picture(host);
    // Directly under the lock: the guard would wait for an open delivery.
    EXPECT_EQ(host.commit(snapshot, delivery).error(), refusal.message);
    before.expect_same(host);
  }
}

TEST(Apply, TheLimitsOfTheHistoryAndTheExpiryAreAccepted) {
  Host host;
  // With 511 live entries the new one makes 512. A further delivery would be refused until one of
  // them expires.
  set_live_entries(host, 511);
  ASSERT_TRUE(host.apply(delivered_snapshot(), false, host.delivery(630'000)).ok());
  const Json processed = host.on_disk().connection["processed"];
  EXPECT_EQ(processed.size(), 512u);  // the expired entry is dropped
  EXPECT_EQ(processed.back()["id"], kId);
}

TEST(Apply, AFailedWriteChangesNothing) {
  // A folder with something in it is put where the file belongs, so writing there fails. The last
  // row breaks the state file alone, after the point where the recovery copy can be written.
  struct Case {
    const char* name;
    bool native;
    std::function<void(Host&)> break_it;
    bool recovery_written;
  } cases[] = {
      {"plain, state file", false, [](Host& h) { fs::remove(h.file); fs::create_directories(h.file / "x"); },
       false},
      {"native, recovery copy", true, [](Host& h) { fs::create_directories(h.recovery / "x"); }, false},
      {"native, state file after the copy", true,
       [](Host& h) { fs::remove(h.file); fs::create_directories(h.file / "x"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    c.break_it(host);
    const Picture before = picture(host);
    std::optional<Json> request;
    if (c.native) request = host.delivery();
    EXPECT_FALSE(host.apply(delivered_snapshot(), true, request).ok());
    EXPECT_EQ(host.publishes, 0);
    EXPECT_EQ(host.state->saved().connection, paired_record());  // the delivery is not recorded
    // The copy is written before the state file, so that the old state is on disk by the time the
    // pending mark appears. If the second write fails, the new copy stays, and it equals the state
    // still in use.
    if (c.recovery_written) {
      EXPECT_EQ(storage::read_raw(host.recovery).value().snapshot, before.memory.snapshot);
      Picture after = picture(host);
      // The recovery file is the one part that may differ here, so the remaining members are
      // compared one by one.
      after.recovery = before.recovery;
      EXPECT_EQ(after.generation, before.generation);
      EXPECT_FALSE(after.active);
      EXPECT_EQ(after.memory.snapshot, before.memory.snapshot);
      EXPECT_TRUE(after.memory.paused);
    } else {
      before.expect_same(host);
      EXPECT_EQ(host.generation(), 1u);
      EXPECT_FALSE(host.state->inner.lock()->active);
    }
  }
}

// A second delivery begins while the pending mark of the first is still on disk. The recovery copy
// must then still hold a state that a start can load, here the one from before the first delivery.
TEST(Apply, AfterAnUnwrittenRollbackTheRecoveryCopyStaysReadable) {
  Host host;
  const storage::SavedState before = host.state->saved();
  host.open_delivery();
  // Kept because the folder put in its place below removes the file; writing the text back
  // restores what a failed write would have left.
  const std::string open_state = read_file(host.file);
  fs::remove(host.file);
  fs::create_directories(host.file / "x");
  ASSERT_FALSE(abort_delivery(*host.state, host.publish, kId).ok());
  fs::remove_all(host.file);
  write_file(host.file, open_state);  // as the failed rollback left it
  ASSERT_TRUE(host.state->inner.lock()->pending);

  Json next = host.delivery();
  next["id"] = kOtherId;
  ASSERT_TRUE(host.apply(delivered_snapshot(), false, next).ok());
  EXPECT_FALSE(host.state->startup_issue.copy());
  // The process ends here: the next start must find the state from before.
  auto restarted = HostState::load(host.folder / "evidence", host.file, host.clock);
  EXPECT_FALSE(restarted->startup_issue.copy());
  EXPECT_EQ(restarted->saved().snapshot, before.snapshot);
}

TEST(Abort, RestoresTheStateFromBeforeInANewGeneration) {
  Host host;
  const storage::SavedState before = host.state->saved();
  ASSERT_TRUE(host.apply(delivered_snapshot(), true, host.delivery()).ok());
  // Set after the apply, which would have cleared it, to show that a rollback keeps the error of a
  // window.
  host.state->inner.lock()->entries.at("win-1").native_error = "not presented";

  ASSERT_TRUE(abort_delivery(*host.state, host.publish, kId).ok());
  // One publish for the apply and one for the rollback.
  EXPECT_EQ(host.publishes, 2);
  storage::SavedState disk = host.on_disk();
  EXPECT_EQ(disk.snapshot, before.snapshot);
  EXPECT_TRUE(disk.paused);
  EXPECT_FALSE(disk.pending);
  EXPECT_EQ(disk.connection["lastId"], kId);  // still recorded: it cannot come back
  auto inner = host.state->inner.lock();
  // The rollback takes a number of its own, 3, instead of returning to 1, so a page still
  // reporting generation 2 cannot be taken for one that shows the restored schedule.
  EXPECT_EQ(inner->generation, 3u);
  EXPECT_EQ(inner->snapshot, before.snapshot);
  EXPECT_FALSE(inner->active);
  EXPECT_EQ(inner->entries.at("win-1").native_error, "not presented");
}

TEST(Abort, APublishingFailureIsTheAnswerButTheRollbackStays) {
  Host host;
  host.open_delivery();
  // Set after the delivery was opened, so that only the publish of the rollback fails. By then the
  // old state is already on disk and in memory.
  host.publish_answer = fail("window gone");
  EXPECT_EQ(abort_delivery(*host.state, host.publish, kId).error(), "window gone");
  EXPECT_FALSE(host.on_disk().pending);
  EXPECT_FALSE(host.state->inner.lock()->active);
  EXPECT_TRUE(host.state->inner.lock()->publish_needed);  // the next pass publishes again

  host.publish_answer = success();
  ASSERT_TRUE(abort_delivery(*host.state, host.publish, kId).ok());  // none open: nothing but the publish
  EXPECT_EQ(host.generation(), 3u);
  EXPECT_FALSE(host.state->inner.lock()->publish_needed);
}

TEST(Finish, AMatchingReceiptCommitsAndClearsThePendingMark) {
  // The outcome and the number of screens are what the receipt claims, and they must agree with
  // what the status shows after change.
  struct Case {
    const char* name;
    std::function<void(Json& status)> change;
    const char* outcome;
    std::size_t screens;
  } cases[] = {
      {"one display shown", [](Json&) {}, "applied", 1},
      {"a second, switched-off display does not count",
       [](Json& s) {
         // Not ready, and so a reason for a partial outcome if it counted. Listing its id as
         // disabled takes it out of both the outcome and the number of screens.
         Json off = s["displays"][0];
         off["id"] = "win-2";
         off["ready"] = false;
         s["displays"].push_back(off);
         s["disabled"].push_back("win-2");
       },
       "applied", 1},
      {"a second display not ready", [](Json& s) {
         // The same display without the disabled entry: it now counts, which makes two screens and
         // a partial outcome.
         Json other = s["displays"][0];
         other["id"] = "win-2";
         other["ready"] = false;
         s["displays"].push_back(other);
       },
       "partial", 2},
      {"a synchronisation error", [](Json& s) { s["errors"].push_back("wallpaper-2: gone"); }, "partial", 1},
      {"on Linux, presented as its X11 diagnostics say", [](Json& s) { s["platform"] = "linux"; }, "applied", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.open_delivery();
    Json status = live_status(2);
    c.change(status);
    Json record = host.finished_record(receipt_payload(c.outcome, c.screens));
    record["processed"] = Json::array();  // the page's copy lags behind the host's
    // A member the host does not know must survive the finish.
    record["pageOwn"] = true;
    const Json stored_history = host.state->inner.lock()->connection["processed"];

    ASSERT_TRUE(host.finish(record, 2, status).ok());
    // The page's record is stored as sent except for the history, where the host's own list wins.
    // Otherwise a lagging page could erase an id and let its delivery in again.
    Json expected = record;
    expected["processed"] = stored_history;
    storage::SavedState disk = host.on_disk();
    EXPECT_FALSE(disk.pending);
    EXPECT_EQ(disk.snapshot, delivered_snapshot());
    EXPECT_EQ(disk.connection, expected);
    EXPECT_TRUE(fs::exists(host.recovery));
    auto inner = host.state->inner.lock();
    EXPECT_FALSE(inner->active);
    EXPECT_FALSE(inner->pending);
    EXPECT_EQ(inner->connection, expected);
    // A finish confirms what is already shown, so the generation stays at 2 and the windows need
    // not load again.
    EXPECT_EQ(inner->generation, 2u);
  }
}

struct FinishRefusal {
  const char* name;
  const char* message;
  // The payload is changed as JSON and encoded afterwards, so a row can alter what the receipt
  // says without building one itself.
  std::function<void(Json& record, Json& payload, Json& status, std::uint64_t& generation)> change;
  bool raw_receipt = false;  // `change` set record.lastReceipt itself
};

const char* const kNotConfirmed = "屏幕尚未确认本次海报，请重新应用。";
const char* const kRecordMismatch = "回执与本次原生应用不一致。";

// The rows go from the generation and the page's record through the form and content of the
// receipt to the displays. Numbers must agree in type as well, so 7.0 does not match revision 7,
// nor 1.0 protocol 1.
const FinishRefusal kFinishRefusals[] = {
    {"generation one lower", kRecordMismatch, [](Json&, Json&, Json&, std::uint64_t& g) { g = 1; }},
    {"other digest recorded", kRecordMismatch, [](Json& r, Json&, Json&, std::uint64_t&) { r["lastDigest"] = "0"; }},
    {"other revision recorded", kRecordMismatch,
     [](Json& r, Json&, Json&, std::uint64_t&) { r["lastRevision"] = 7.0; }},
    {"other keys", kRecordMismatch, [](Json& r, Json&, Json&, std::uint64_t&) { r["keys"]["deviceId"] = "d2"; }},
    {"receipt empty", "应用回执格式不正确。", [](Json& r, Json&, Json&, std::uint64_t&) { r["lastReceipt"] = ""; },
     true},
    {"receipt too long", "缺少应用回执。",
     [](Json& r, Json&, Json&, std::uint64_t&) { r["lastReceipt"] = std::string(32'769, 'a'); }, true},
    {"receipt padded", "应用回执编码无效。",
     [](Json& r, Json&, Json&, std::uint64_t&) { r["lastReceipt"] = "a.eyJ9=.c"; }, true},
    {"receipt no JSON", "应用回执内容无效。", [](Json& r, Json&, Json&, std::uint64_t&) { r["lastReceipt"] = "a.eyJ9.c"; },
     true},
    {"receipt of another digest", "回执与原生应用内容不一致。",
     [](Json&, Json& p, Json&, std::uint64_t&) { p["digest"] = std::string(64, '0'); }},
    {"receipt of protocol 1.0", "回执与原生应用内容不一致。",
     [](Json&, Json& p, Json&, std::uint64_t&) { p["protocol"] = 1.0; }},
    {"status without displays", "缺少原生屏幕状态。", [](Json&, Json&, Json& s, std::uint64_t&) { s.erase("displays"); }},
    {"status without selection", "缺少原生屏幕选择。", [](Json&, Json&, Json& s, std::uint64_t&) { s["disabled"] = 0; }},
    {"partial while applied", kNotConfirmed, [](Json&, Json& p, Json&, std::uint64_t&) { p["status"] = "partial"; }},
    {"one screen too many", kNotConfirmed,
     [](Json&, Json& p, Json&, std::uint64_t&) { p["screens"].push_back(Json::object()); }},
    {"page shows an older poster", kNotConfirmed,
     [](Json&, Json&, Json& s, std::uint64_t&) { s["displays"][0]["report"]["generation"] = 1; }},
    {"window not presented", kNotConfirmed,
     [](Json&, Json&, Json& s, std::uint64_t&) { s["displays"][0]["native"]["presented"] = false; }},
    {"Linux window not presented", kNotConfirmed,
     [](Json&, Json&, Json& s, std::uint64_t&) {
       // Linux gets no exception: its window has to be reported as presented just the same.
       s["platform"] = "linux";
       s["displays"][0]["native"]["presented"] = false;
     }},
    {"Linux window without a diagnostic", kNotConfirmed,
     [](Json&, Json&, Json& s, std::uint64_t&) {
       // A null diagnostic counts as not presented, not as unknown and therefore fine.
       s["platform"] = "linux";
       s["displays"][0]["native"] = nullptr;
     }},
    {"paused", kNotConfirmed, [](Json&, Json&, Json& s, std::uint64_t&) { s["paused"] = true; }},
    {"display error", kNotConfirmed,
     [](Json&, Json&, Json& s, std::uint64_t&) { s["displays"][0]["error"] = "海报加载超时，正在重新加载"; }},
    {"receipt says failed", kNotConfirmed, [](Json&, Json& p, Json& s, std::uint64_t&) {
       // Receipt and display agree that nothing is shown, and it is still refused: a failed
       // delivery has to be rolled back, not committed.
       p["status"] = "failed";
       s["displays"][0]["ready"] = false;
     }},
};

TEST(Finish, EveryRefusalChangesNothing) {
  for (const FinishRefusal& refusal : kFinishRefusals) {
    SCOPED_TRACE(refusal.name);
    Host host;
    host.open_delivery();
    Json record = host.finished_record();
    Json payload = receipt_payload();
    Json status = live_status(2);
    std::uint64_t generation = 2;
    refusal.change(record, payload, status, generation);
    // Encoded after change so that its edits to the payload take effect. Rows about the form of
    // the receipt keep the text they set themselves.
    if (!refusal.raw_receipt) record["lastReceipt"] = receipt(payload);
    const Picture before = picture(host);
    EXPECT_EQ(host.finish(record, generation, status).error(), refusal.message);
    before.expect_same(host);
  }
}

TEST(Finish, RefusedWithoutAnOpenDeliveryOrItsStatusOrItsWrite) {
  Host host;
  EXPECT_EQ(host.finish(paired_record(), 1, live_status(1)).error(), "应用事务已中断。");

  host.open_delivery();
  const Picture before = picture(host);
  // When the status cannot be built, its error is passed on unchanged and the delivery stays open.
  auto unbuilt = finish_delivery(*host.state, [](HostState&) -> Result<Json> { return fail("no displays"); }, kId, 2,
                                 host.finished_record());
  EXPECT_EQ(unbuilt.error(), "no displays");
  before.expect_same(host);

  const Json record = host.finished_record();
  // The receipt and status are good this time, so the broken path is the only reason left for the
  // finish to fail.
  fs::remove(host.file);
  fs::create_directories(host.file / "x");
  EXPECT_FALSE(host.finish(record, 2, live_status(2)).ok());
  EXPECT_TRUE(host.state->inner.lock()->active);  // left for the page, the guard or a pass to abort
  EXPECT_TRUE(host.state->inner.lock()->pending);
}

// The host's own status record, built from its entries after the apply.
class OneWindowDesktop final : public StatusSource {
 public:
  std::string platform_name() override { return "windows"; }
  std::uint32_t process_id() override { return 1; }
  // One display with the id of the host's only entry. The report in the test below gives the same
  // size of 800 by 600.
  Result<std::vector<model::DisplayInfo>> displays() override {
    model::DisplayInfo display;
    display.id = "win-1";
    display.width = 800;
    display.height = 600;
    return std::vector<model::DisplayInfo>{display};
  }
  bool window_exists(std::string_view) override { return true; }
  std::optional<std::string> presentation_error(std::string_view) override { return std::nullopt; }
  // Supplies the presented member that the finish check looks for; the line above adds no error
  // that would spoil it.
  Json window_diagnostic(std::string_view) override { return {{"presented", true}}; }
  Json desktop_diagnostic() override { return nullptr; }
  Json startup_status() override { return nullptr; }
};

TEST(Finish, ChecksTheReceiptAgainstTheStatusTheHostBuilds) {
  Host host;
  ASSERT_TRUE(host.apply(delivered_snapshot(), true, host.delivery()).ok());  // paused windows show nothing
  OneWindowDesktop desktop;
  // Holds a reference to desktop, which has to outlive both finish calls below.
  BuildStatus live = [&](HostState& s) { return build_status(s, desktop); };

  // The page has not reported the delivered poster yet.
  EXPECT_EQ(finish_delivery(*host.state, live, kId, 2, host.finished_record()).error(), kNotConfirmed);

  model::SceneReport report;
  // The delivery was applied as generation 2, so only a report of that number confirms it.
  report.generation = 2;
  report.width = 800;
  report.height = 600;
  report.dpr = 1;
  report.phase = "active";
  report.rendered_at = "2024-01-01T09:00:00.000Z";
  {
    // Writes into the entry directly, in place of a report from the page. The block ends the lock
    // before finish_delivery needs the same state.
    auto inner = host.state->inner.lock();
    inner->entries.at("win-1").report = report;
    inner->entries.at("win-1").last_report = host.clock.monotonic();
  }
  auto finished = finish_delivery(*host.state, live, kId, 2, host.finished_record());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_FALSE(host.on_disk().pending);
}

TEST(Apply, ADeliveryOpenForSixtySecondsIsRolledBackByTheNextApply) {
  Host host;
  host.open_delivery();
  // One second short of the limit. At 25 ms for each recheck, 40 rechecks bring the delivery to 60
  // seconds, and then it is rolled back.
  host.clock.advance(seconds(59));
  host.clock.advance_on_sleep(true);  // each recheck of the guard lets 25 ms pass

  ASSERT_TRUE(host.apply(defaults::snapshot("en"), false, std::nullopt).ok());
  EXPECT_GT(host.clock.sleeps(), 0);  // it waited for the delivery first
  storage::SavedState disk = host.on_disk();
  EXPECT_FALSE(disk.pending);
  EXPECT_TRUE(disk.paused);  // the pause from before the delivery came back
  EXPECT_EQ(disk.snapshot, defaults::snapshot("en"));
  EXPECT_EQ(disk.connection["lastId"], kId);
  auto inner = host.state->inner.lock();
  EXPECT_FALSE(inner->active);
  EXPECT_EQ(inner->generation, 4u);  // apply, rollback, apply
}

}  // namespace

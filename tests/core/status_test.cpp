/*
 * Tests the status record of the host and the evidence file it is saved to. The status tests fill
 * a HostState and a FakeSource, which plays the operating system, then build the record and
 * compare its JSON; one test goes through a UI thread to see where the work runs. Time comes from
 * a fake clock, so ages are exact numbers. The evidence tests use a real scratch folder and put
 * obstacles in the way of the temporary file, the rename or the folder to see what is left on
 * disk.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/fake_clock.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::host;
using json::Json;
using korvane::testing::FakeClock;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

// A window as the system would describe it. A label with no entry in FakeSource::windows is a
// destroyed window.
struct FakeWindow {
  std::optional<std::string> presentation_error;
  Json diagnostic;  // null: the diagnostic fails
};

class FakeSource final : public StatusSource {
 public:
  std::string platform_name() override { return "windows"; }
  std::uint32_t process_id() override { return 4242; }
  Result<std::vector<model::DisplayInfo>> displays() override {
    // Noted before the failure check, so the thread is known even when enumeration fails.
    displays_thread = std::this_thread::get_id();
    if (enumeration_error) return fail(*enumeration_error);
    return display_list;
  }
  bool window_exists(std::string_view label) override { return windows.count(std::string(label)) > 0; }
  std::optional<std::string> presentation_error(std::string_view label) override {
    // at() throws for an unknown label, so the status code has to ask window_exists first. The
    // rows with a destroyed window would fail if that order were lost.
    return windows.at(std::string(label)).presentation_error;
  }
  Json window_diagnostic(std::string_view label) override {
    auto found = windows.find(std::string(label));
    return found == windows.end() ? Json(nullptr) : found->second.diagnostic;
  }
  Json desktop_diagnostic() override { return {{"progmanHwnd", 65552}, {"error", nullptr}}; }
  Json startup_status() override { return {{"enabled", true}, {"issue", nullptr}}; }

  std::vector<model::DisplayInfo> display_list;
  std::optional<std::string> enumeration_error;
  std::map<std::string, FakeWindow> windows;
  std::thread::id displays_thread;
};

// A display at x = 0 is marked primary, so a second one placed there is primary as well.
model::DisplayInfo display(std::string id, double x) {
  model::DisplayInfo info;
  info.id = std::move(id);
  info.name = "Screen " + info.id;
  info.x = x;
  info.width = 1920;
  info.height = 1080;
  info.primary = x == 0;
  return info;
}

model::SceneReport good_report(std::uint64_t generation) {
  model::SceneReport report;
  report.generation = generation;
  report.width = 1920;
  report.height = 1080;
  report.dpr = 1;
  report.phase = "active";
  report.clock_text = "09:00";
  report.rendered_at = "2024-01-01T09:00:00.000Z";
  return report;
}

// Members are initialised in the order written, and state takes the clock, so the clock has to
// stay in front of it.
struct StatusFixture {
  FakeClock clock;
  HostState state{fs::path("evidence"), clock};
  FakeSource source;

  StatusFixture() { source.display_list = {display("A", 0), display("B", 1920)}; }

  // An entry for display A, created 30 s ago, whose page last reported `ago`.
  Entry& entry_for_a(std::optional<model::SceneReport> report, std::chrono::nanoseconds ago = seconds(1)) {
    Entry entry;
    entry.display = source.display_list[0];
    entry.label = "wallpaper-1";
    entry.created = clock.monotonic() - seconds(30);
    // last_report is set while report is still intact; the next line moves from it. Without a
    // report both stay empty, as for a page that has not rendered yet.
    if (report) entry.last_report = clock.monotonic() - ago;
    entry.report = std::move(report);
    auto inner = state.inner.lock();
    // The lock ends when this returns, but the reference stays usable while the entry is in the
    // map. The tests use it from one thread to adjust the entry before they build the record.
    return inner->entries[entry.display.id] = std::move(entry);
  }

  Json record() {
    auto built = build_status(state, source);
    EXPECT_TRUE(built.ok()) << built.error();
    // A failed build gives a null record after the failure is noted, so the test goes on to its
    // own checks.
    return built.ok() ? built.value() : Json();
  }
};

TEST(Status, WritesEveryKeyInByteOrderWithItsSource) {
  StatusFixture f;
  {
    // Locked in a block of its own, so the guard is released before entry_for_a takes the same
    // lock.
    auto inner = f.state.inner.lock();
    // Given as B, A and expected as A, B in the record.
    inner->disabled = {"B", "A"};
    inner->generation = 7;
    inner->snapshot["config"]["revision"] = 12;
    inner->connection = {{"connection", {{"origin", "https://example.test"}}}};
  }
  *f.state.connection_runtime.lock() = {{"cryptoReady", true}, {"error", nullptr}};
  // Generation 7 matches the state's, which the page needs to count as ready. The default age of 1
  // s appears below as lastReportAgeMs 1000.
  f.entry_for_a(good_report(7));
  f.source.windows["wallpaper-1"] = {std::nullopt, {{"hwnd", 1}, {"attached", true}}};

  Json record = f.record();
  const std::string text = json::dump_compact(record);
  const std::vector<std::string> keys = {"connectedOrigin", "connectionHealth", "desktop", "disabled",
                                         "displays", "errors", "evidenceDirectory", "generation",
                                         "paused", "pid", "platform", "snapshotRevision", "startup",
                                         "version"};
  std::vector<std::string> written;
  for (const auto& item : record.items()) written.push_back(item.key());
  // Checks the set of keys as well as their order: a key added to the record fails here until the
  // list has it too.
  EXPECT_EQ(written, keys);
  EXPECT_EQ(text.rfind("{\"connectedOrigin\":\"https://example.test\",\"connectionHealth\":", 0), 0u) << text;
  // Nested objects too: the display's own members after the added ones.
  EXPECT_NE(text.find(R"({"error":null,"height":1080.0,"id":"A","label":"wallpaper-1","lastReportAgeMs":1000,)"
                      R"("name":"Screen A","native":{"attached":true,"hwnd":1},"primary":true,"ready":true,"report":{)"),
            std::string::npos)
      << text;

  EXPECT_EQ(record["version"], "0.2.14-connect");
  EXPECT_EQ(record["platform"], "windows");
  EXPECT_EQ(record["pid"], 4242);
  EXPECT_EQ(record["paused"], false);
  EXPECT_EQ(record["disabled"], Json({"A", "B"}));
  EXPECT_EQ(record["errors"], Json::array());
  EXPECT_TRUE(json::same_value(record["snapshotRevision"], 12));
  EXPECT_EQ(record["generation"], 7);
  EXPECT_EQ(record["evidenceDirectory"], "evidence");
  EXPECT_EQ(record["connectedOrigin"], "https://example.test");
  EXPECT_EQ(record["connectionHealth"], Json({{"cryptoReady", true}, {"error", nullptr}}));
  EXPECT_EQ(record["startup"], f.source.startup_status());
  EXPECT_EQ(record["desktop"], f.source.desktop_diagnostic());
  ASSERT_EQ(record["displays"].size(), 2u);
  EXPECT_EQ(record["displays"][0]["report"], model::scene_report_json(good_report(7)));
  EXPECT_EQ(record["displays"][1]["id"], "B");
}

TEST(Status, MissingSourcesShowAsNull) {
  StatusFixture f;
  {
    auto inner = f.state.inner.lock();
    // Three sources are missing in different ways: the revision is erased, the connection is null,
    // and connection_runtime is left as it was created.
    inner->snapshot["config"].erase("revision");
    inner->connection = nullptr;
  }
  Json record = f.record();
  EXPECT_TRUE(record["snapshotRevision"].is_null());
  EXPECT_TRUE(record["connectedOrigin"].is_null());
  EXPECT_TRUE(record["connectionHealth"].is_null());

  // A record without an origin is no origin either.
  f.state.inner.lock()->connection = {{"connection", {{"deviceId", "d"}}}};
  EXPECT_TRUE(f.record()["connectedOrigin"].is_null());
}

// The start-up problem is kept apart from the window errors in the state, and the record merges
// both into one list with the problem at the end.
TEST(Status, ErrorsListTheWindowErrorsThenTheStartupProblem) {
  struct Case {
    const char* rule;
    std::vector<std::string> window_errors;
    std::optional<std::string> issue;
    Json expected;
  };
  const Case cases[] = {
      {"nothing failed", {}, std::nullopt, Json::array()},
      {"only the start-up problem", {}, "state damaged", Json({"state damaged"})},
      {"window errors first, the problem last",
       {"wallpaper-1: gone", "wallpaper-2: refused"},
       "state damaged",
       Json({"wallpaper-1: gone", "wallpaper-2: refused", "state damaged"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    StatusFixture f;
    f.state.inner.lock()->errors = c.window_errors;
    *f.state.startup_issue.lock() = c.issue;
    EXPECT_EQ(f.record()["errors"], c.expected);
  }
}

// Displays come from the system's list and not from the entries, so a paused host, a disabled
// display and a mirror still show each screen, not ready and with nulls in place of window data.
TEST(Status, DisplaysWithoutAnEntryAreListedEmpty) {
  StatusFixture f;
  {
    auto inner = f.state.inner.lock();
    inner->paused = true;
    inner->disabled = {"B"};
  }
  // The same rectangle again: a mirror, which never gets a window.
  f.source.display_list.push_back(display("C", 0));
  Json record = f.record();
  EXPECT_EQ(record["paused"], true);
  ASSERT_EQ(record["displays"].size(), 3u);
  for (const Json& shown : record["displays"]) {
    SCOPED_TRACE(shown["id"].get<std::string>());
    for (const char* key : {"label", "report", "native", "error", "lastReportAgeMs"}) {
      EXPECT_TRUE(shown[key].is_null()) << key;
    }
    EXPECT_EQ(shown["ready"], false);
  }
}

// Ready needs a report of the current generation, a window that exists and is presented, and no
// error on the entry. The entry's own error takes precedence over a destroyed window. A report of
// an older generation makes the page not ready but gives no error, even if the window is hidden or
// gone.
TEST(Status, DisplayReadinessAndError) {
  struct Case {
    const char* rule;
    // The state keeps its initial generation here, so a report of generation 1 is current and one
    // of 0 is old.
    std::optional<model::SceneReport> report;
    std::optional<std::string> native_error;  // the entry's own reason
    std::optional<FakeWindow> window;
    bool ready;
    Json error;
    // Whether the diagnostic is expected in native. It does not depend on readiness: a failed
    // diagnostic leaves a ready page ready, and a hidden window still shows its own.
    bool native;
  };
  const Json diagnostic = {{"hwnd", 9}};
  const Case cases[] = {
      {"ready page in a presented window", good_report(1), {}, FakeWindow{{}, diagnostic}, true, nullptr, true},
      {"ready page, window not presented", good_report(1), {}, FakeWindow{"hidden", diagnostic}, false, "hidden",
       true},
      {"ready page, diagnostic fails", good_report(1), {}, FakeWindow{{}, nullptr}, true, nullptr, false},
      {"ready page, window destroyed", good_report(1), {}, std::nullopt, false, kWindowUnavailable, false},
      {"destroyed window, render error wins", good_report(1), "attachment lost", std::nullopt, false,
       "attachment lost", false},
      {"destroyed window of an older generation", good_report(0), {}, std::nullopt, false, nullptr, false},
      {"older generation in a presented window", good_report(0), {}, FakeWindow{{}, diagnostic}, false, nullptr,
       true},
      {"older generation, not presented: no error", good_report(0), {}, FakeWindow{"hidden", diagnostic}, false,
       nullptr, true},
      {"render error in a presented window", good_report(1), "attachment lost", FakeWindow{{}, diagnostic}, false,
       "attachment lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    StatusFixture f;
    // Writes through the returned reference, after entry_for_a has let go of the lock.
    f.entry_for_a(c.report).native_error = c.native_error;
    if (c.window) f.source.windows["wallpaper-1"] = *c.window;
    Json shown = f.record()["displays"][0];
    EXPECT_EQ(shown["label"], "wallpaper-1");
    EXPECT_EQ(shown["ready"], c.ready);
    EXPECT_EQ(shown["error"], c.error);
    EXPECT_EQ(shown["native"], c.native ? diagnostic : Json(nullptr));
  }
}

TEST(Status, ReportAgeInWholeMillisecondsFromEachDisplaysOwnReading) {
  struct Case {
    const char* rule;
    std::chrono::nanoseconds ago;
    Json age;
  };
  // 1500 ms and 999 µs give 1500, as the fraction is cut and not rounded. With -3 s the report
  // lies after the present reading, and its age is held at 0 instead of going negative.
  const Case cases[] = {
      {"fractions are cut", milliseconds(1500) + std::chrono::microseconds(999), 1500},
      {"a report after now counts as zero", -seconds(3), 0},
      {"a heartbeat lost long ago", seconds(11), 11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    StatusFixture f;
    f.entry_for_a(good_report(1), c.ago);
    // An existing window with no presentation error and a null diagnostic, so that a missing
    // window plays no part in the result.
    f.source.windows["wallpaper-1"] = {};
    Json shown = f.record()["displays"][0];
    EXPECT_TRUE(json::same_value(shown["lastReportAgeMs"], c.age)) << shown["lastReportAgeMs"];
  }

  StatusFixture f;
  f.entry_for_a(std::nullopt);
  f.source.windows["wallpaper-1"] = {};
  Json shown = f.record()["displays"][0];
  EXPECT_TRUE(shown["lastReportAgeMs"].is_null());
  EXPECT_TRUE(shown["report"].is_null());
  EXPECT_EQ(shown["error"], kLoadTimeout);  // created 30 s ago and never rendered
}

// A UI thread that runs each job on a thread of its own, or refuses it.
class ThreadUi final : public UiThread {
 public:
  Result<void> post(std::function<void()> task) override {
    if (refusal) return fail(*refusal);
    // Joined before post returns, so the task has finished by then, and what it wrote can be read
    // without a lock.
    std::thread(std::move(task)).join();
    return success();
  }
  // Tells the caller that it is not on the UI thread, which leaves posting the task as the way to
  // run it.
  bool is_current() const override { return false; }
  std::optional<std::string> refusal;
};

TEST(Status, IsBuiltOnTheUiThreadAndPassesItsFailuresOn) {
  StatusFixture f;
  ThreadUi ui;
  auto built = status(f.state, ui, f.source);
  ASSERT_TRUE(built.ok()) << built.error();
  // A default thread id would differ too, so this means something because the build has succeeded
  // and must have listed the displays.
  EXPECT_NE(f.source.displays_thread, std::this_thread::get_id());

  f.source.enumeration_error = "Cannot enumerate Windows displays";
  built = status(f.state, ui, f.source);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "Cannot enumerate Windows displays");

  // The enumeration error is still set. The refusal is reported instead because a refused task
  // does not run and so cannot reach it.
  ui.refusal = "event loop gone";
  built = status(f.state, ui, f.source);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "event loop gone");
}

// --- Evidence file ----------------------------------------------------------

struct EvidenceFixture {
  ScratchFolder scratch;
  FakeClock clock;
  fs::path folder = scratch / "a" / "b" / "evidence";
  HostState state{folder, clock};
};

TEST(Evidence, WritesThePrettyRecordAndLeavesNoTemporaryFile) {
  EvidenceFixture f;
  const Json record = {{"b", {1, "二"}}, {"a", Json::object()}, {"c", nullptr}};
  ASSERT_TRUE(save_evidence(f.state, record).ok());
  // Two spaces of indent, sorted keys, an empty object kept on one line, non-ASCII text written as
  // it is and no line break at the end.
  EXPECT_EQ(read_file(f.folder / "current.json"), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"二\"\n  ],\n  \"c\": null\n}");
  EXPECT_FALSE(fs::exists(f.folder / "current.json.tmp"));

  // Every pass replaces the file whole.
  ASSERT_TRUE(save_evidence(f.state, Json{{"z", 1}}).ok());
  EXPECT_EQ(read_file(f.folder / "current.json"), "{\n  \"z\": 1\n}");
  // Counting the entries also catches a leftover under some other name, which the check for the
  // .tmp file would miss.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(f.folder)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(Evidence, AFailedWriteKeepsThePreviousFile) {
  EvidenceFixture f;
  ASSERT_TRUE(save_evidence(f.state, Json{{"pass", 1}}).ok());
  // Something in the way of the temporary file.
  fs::create_directories(f.folder / "current.json.tmp" / "x");
  auto written = save_evidence(f.state, Json{{"pass", 2}});
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read_file(f.folder / "current.json"), "{\n  \"pass\": 1\n}");

  // The next pass tries again from the start.
  fs::remove_all(f.folder / "current.json.tmp");
  ASSERT_TRUE(save_evidence(f.state, Json{{"pass", 3}}).ok());
  EXPECT_EQ(read_file(f.folder / "current.json"), "{\n  \"pass\": 3\n}");
}

TEST(Evidence, AFailedRenameLeavesTheNewTemporaryFile) {
  EvidenceFixture f;
  // Here the obstacle has the final name. Writing the temporary file succeeds, but a file cannot
  // be renamed over a folder that is not empty, so the new text remains under the .tmp name.
  fs::create_directories(f.folder / "current.json" / "x");
  auto written = save_evidence(f.state, Json{{"pass", 1}});
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read_file(f.folder / "current.json.tmp"), "{\n  \"pass\": 1\n}");
}

TEST(Evidence, AFolderThatCannotBeCreatedIsReported) {
  ScratchFolder scratch;
  FakeClock clock;
  write_file(scratch / "file", "not a folder");
  // A regular file stands where a parent folder is needed, so creating the folder fails and the
  // error must come back to the caller.
  HostState state(scratch / "file" / "evidence", clock);
  auto written = save_evidence(state, Json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
}

}  // namespace

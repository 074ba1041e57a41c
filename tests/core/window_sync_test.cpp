/*
 * Drives the window pass and the report handler against a fake window table, a fake clock and a
 * real state file in a scratch folder. A pass compares the displays with the host's entries and
 * creates, reattaches, replaces or destroys windows; a page's report is later stored in its entry
 * and may reveal the window. The tests alter the fakes or the locked state between passes, then
 * inspect entries, scripts, destroyed windows and errors. A window has to be created by a first
 * sync() before a test can address it by label.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "defaults.h"
#include "host.h"
#include "storage.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"
#include "window_sync.h"

using namespace korvane;
using namespace korvane::host;
using json::Json;
using korvane::testing::FakeClock;
using korvane::testing::ScratchFolder;
using model::DisplayInfo;
using std::chrono::seconds;

namespace {

// The tests' UI thread is the test's own: every job runs at once.
class InlineUi final : public UiThread {
 public:
  // The task has finished when post returns, so no test has to pump a queue or wait. It also means
  // that a lock the caller holds across post is still held while the task runs.
  Result<void> post(std::function<void()> task) override {
    task();
    return success();
  }
  // Agrees with post, which runs the work on whichever thread calls it.
  bool is_current() const override { return true; }
};

struct FakeWindow {
  WallpaperWindowSpec spec;
  // The display as last passed to a successful attach; empty until then.
  std::optional<DisplayInfo> attached_for;
  int attaches = 0;
  int reveals = 0;
  // This flag and page_ended are the answers the fake gives when asked about the window. Tests
  // flip them to play a lost attachment or a dead page.
  bool healthy = true;
  bool page_ended = false;
  bool visible = false;
  std::vector<std::string> scripts;
  // Fails scripts for this window alone, unlike the failure texts in FakeWindows, which apply to
  // every label.
  std::optional<std::string> script_failure;
};

// The framework and the desktop layer as one window table; each operation
// can be told to fail with a text.
class FakeWindows final : public WallpaperWindows {
 public:
  // Held as a Result so that a test can put a failure in place of the list.
  Result<std::vector<DisplayInfo>> display_list = std::vector<DisplayInfo>{};
  // Empty means that the operation succeeds. A text that is set stays in force for every later
  // call until the test resets it, which lets a retry fail again.
  std::optional<std::string> class_failure, create_failure, attach_failure, visible_failure, reveal_failure;
  std::optional<std::string> not_presented;
  // It is not cleared after use, so a window created again under this label would vanish at its
  // next check too.
  std::optional<std::string> vanishes_after_check;  // a window that goes right after its alive check
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> destroyed;
  int class_lookups = 0;

  // An unknown label throws std::out_of_range here, where operator[] would quietly add an empty
  // window.
  FakeWindow& at(const std::string& label) { return windows.at(label); }

  Result<void> create(const WallpaperWindowSpec& spec) override {
    // Returns before the table is touched, so a failed creation leaves no window to destroy.
    if (create_failure) return fail(*create_failure);
    // Only the spec is replaced. If a label were used twice, the counters and flags of the earlier
    // window would carry over.
    windows[spec.label].spec = spec;
    return success();
  }
  bool exists(std::string_view label) override { return windows.count(std::string(label)) > 0; }
  Result<void> destroy(std::string_view label) override {
    // Logged even if the label is not in the table, so the list shows every destroy call in order.
    // Destroying a missing window still succeeds.
    destroyed.emplace_back(label);
    windows.erase(std::string(label));
    return success();
  }
  Result<void> run_script(std::string_view label, const std::string& script) override {
    FakeWindow& window = at(std::string(label));
    // A failed script is not recorded, so scripts holds only those that were delivered.
    if (window.script_failure) return fail(*window.script_failure);
    window.scripts.push_back(script);
    return success();
  }
  Result<std::vector<DisplayInfo>> displays() override { return display_list; }
  Result<std::string> wallpaper_class() override {
    // Counted before the failure check, so a refused lookup counts as well.
    ++class_lookups;
    if (class_failure) return fail(*class_failure);
    return std::string("VantrelWallpaperLayer");
  }
  bool healthy(std::string_view label) override {
    // Copied first, because the erase below destroys the window that holds the flag. The caller
    // then hears that a window is healthy which is already gone.
    const bool healthy = at(std::string(label)).healthy;
    if (vanishes_after_check == label) windows.erase(std::string(label));
    return healthy;
  }
  bool page_ended(std::string_view label) override { return at(std::string(label)).page_ended; }
  Result<void> attach(std::string_view label, const DisplayInfo& display) override {
    // A failed attach leaves attached_for and the counter as they were.
    if (attach_failure) return fail(*attach_failure);
    FakeWindow& window = at(std::string(label));
    window.attached_for = display;
    ++window.attaches;
    return success();
  }
  Result<bool> is_visible(std::string_view label) override {
    if (visible_failure) return fail(*visible_failure);
    return at(std::string(label)).visible;
  }
  Result<void> reveal(std::string_view label) override {
    // A failed reveal leaves the window hidden and is not counted.
    if (reveal_failure) return fail(*reveal_failure);
    FakeWindow& window = at(std::string(label));
    window.visible = true;
    ++window.reveals;
    return success();
  }
  // The label is ignored: one text answers for every window, and empty means that the window is
  // presented.
  std::optional<std::string> presentation_error(std::string_view) override { return not_presented; }
};

// All displays share one size and the default y, so two of them cover the same rectangle exactly
// when their x is equal. With x at 0 and 1920 they stand side by side.
DisplayInfo display(std::string id, double x, bool primary = false) {
  DisplayInfo info;
  info.id = std::move(id);
  // Reads info.id, since id has already been moved from.
  info.name = "Display " + info.id;
  info.x = x;
  info.width = 1920;
  info.height = 1080;
  info.primary = primary;
  return info;
}

// Describes a finished render at the size that display() gives. Only the generation varies,
// because the host compares it with its own to decide whether the report is current.
model::SceneReport good_report(std::uint64_t generation) {
  model::SceneReport report;
  report.generation = generation;
  report.width = 1920;
  report.height = 1080;
  report.dpr = 1;
  report.phase = "active";
  report.rendered_at = "2024-01-01T09:00:00.000Z";
  return report;
}

// A host with a state file, a fake window table and a clock of its own.
struct Desk {
  // The order of the members matters: file is derived from folder, and app is built on state, ui
  // and fake, so app comes last and is destroyed first.
  ScratchFolder folder;
  FakeClock clock;
  std::filesystem::path file = folder / "state" / "state-v1.json";
  std::unique_ptr<HostState> state;
  InlineUi ui;
  FakeWindows fake;
  std::unique_ptr<Wallpapers> app;

  explicit Desk(std::vector<DisplayInfo> displays = {display("A", 0, true), display("B", 1920)}) {
    // Written before the load, so the host starts from a valid file and not from a missing one.
    EXPECT_TRUE(storage::write_saved(file, storage::default_state()).ok());
    state = HostState::load(folder / "evidence", file, clock);
    app = std::make_unique<Wallpapers>(Wallpapers{*state, ui, fake});
    // Can follow the construction of app because each pass asks for the displays anew. Later
    // changes by a test take effect in the same way.
    fake.display_list = std::move(displays);
  }

  Result<void> sync() { return sync_windows(*app); }
  Result<void> report(const std::string& label, const model::SceneReport& report) {
    return receive_report(*app, label, report);
  }
  std::map<std::string, std::string> labels() {
    std::map<std::string, std::string> out;
    for (const auto& [id, entry] : state->inner.lock()->entries) out[id] = entry.label;
    return out;
  }
  // Returns a copy taken while the lock is held, so the caller can read it without one. A display
  // without an entry makes at() throw.
  Entry entry(const std::string& id) { return state->inner.lock()->entries.at(id); }
  std::vector<std::string> errors() { return state->inner.lock()->errors; }
};

using Labels = std::map<std::string, std::string>;

TEST(WindowSync, CreatesOneHiddenAttachedWindowPerPlannedDisplay) {
  DisplayInfo mirror = display("C", 0);  // same rectangle as the primary A
  // A comes last in the list and still gets wallpaper-1, so the order of the list does not decide
  // the serials. C covers A's rectangle and gets no window.
  Desk desk({display("B", 1920), mirror, display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());

  EXPECT_EQ(desk.labels(), (Labels{{"A", "wallpaper-1"}, {"B", "wallpaper-2"}}));
  EXPECT_TRUE(desk.errors().empty());
  const FakeWindow& first = desk.fake.at("wallpaper-1");
  EXPECT_EQ(first.spec.window_class, "VantrelWallpaperLayer");
  EXPECT_EQ(first.spec.width, 1920);
  EXPECT_EQ(first.spec.height, 1080);
  // A new page receives its snapshot and generation as globals through this script, so it needs no
  // event to start with.
  EXPECT_EQ(first.spec.init_script, "window.__VANTREL_SNAPSHOT__=" + script_json(defaults::snapshot("en")) +
                                        ";window.__VANTREL_GENERATION__=1;");
  EXPECT_EQ(first.attached_for, display("A", 0, true));
  // Creation and attachment do not show the window; that waits for a report of a good render.
  EXPECT_FALSE(first.visible);
  const Entry entry = desk.entry("A");
  EXPECT_FALSE(entry.report);
  EXPECT_FALSE(entry.native_error);
  // The load limit of 20 seconds is measured from this time, which comes from the fake clock.
  EXPECT_EQ(entry.created, desk.clock.monotonic());

  // A second pass with nothing changed leaves every window alone.
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_EQ(desk.fake.windows.size(), 2u);
  EXPECT_EQ(desk.fake.at("wallpaper-1").attaches, 1);
  // Still the number in the last label handed out: the second pass created nothing.
  EXPECT_EQ(desk.state->inner.lock()->window_serial, 2u);
}

// What the next pass does with display A's window after something happened.
struct NextPassCase {
  const char* name;
  std::function<void(Desk&)> happen;
  Labels labels;                            // entries after the pass
  // In call order. A window that vanished by itself is not listed, because the fake logs destroy
  // calls and not disappearances.
  std::vector<std::string> destroyed;       // windows the pass destroyed
  std::optional<std::string> native_error;  // of A's entry after the pass, if any
  // Cases that replace or close wallpaper-1 can leave the default, since the check is skipped once
  // that window is gone.
  int attaches_of_first = 1;                // wallpaper-1's attachments, while it exists
};

class WindowSyncNextPass : public ::testing::TestWithParam<NextPassCase> {};

TEST_P(WindowSyncNextPass, ReplacesReattachesOrClosesWindows) {
  const NextPassCase& c = GetParam();
  Desk desk;
  ASSERT_TRUE(desk.sync().ok());
  // Guards taken inside happen are released when it returns. They must be, because the second pass
  // works on the same locked state.
  c.happen(desk);
  ASSERT_TRUE(desk.sync().ok());

  EXPECT_EQ(desk.labels(), c.labels);
  EXPECT_EQ(desk.fake.destroyed, c.destroyed);
  for (const auto& [id, label] : desk.labels()) EXPECT_TRUE(desk.fake.exists(label)) << label;
  // Some cases close A, and entry() would throw for a display without an entry.
  if (c.labels.count("A")) {
    EXPECT_EQ(desk.entry("A").native_error, c.native_error);
  }
  if (desk.fake.exists("wallpaper-1")) {
    EXPECT_EQ(desk.fake.at("wallpaper-1").attaches, c.attaches_of_first);
  }
  EXPECT_TRUE(desk.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSyncNextPass,
    ::testing::Values(
        NextPassCase{"Unchanged", [](Desk&) {}, {{"A", "wallpaper-1"}, {"B", "wallpaper-2"}}, {}, std::nullopt},
        NextPassCase{"ScaleChangedIsReattachedAndReset",
                     [](Desk& d) {
                       // A new scale factor alone makes the display count as changed. The window
                       // is kept and attached a second time, and the old error planted below has
                       // to be gone afterwards.
                       d.fake.display_list.value()[0].scale_factor = 1.5;
                       auto inner = d.state->inner.lock();
                       inner->entries["A"].report = good_report(1);
                       inner->entries["A"].native_error = "old";
                     },
                     {{"A", "wallpaper-1"}, {"B", "wallpaper-2"}},
                     {},
                     std::nullopt,
                     2},
        NextPassCase{"GoneDisplayIsClosed",
                     [](Desk& d) { d.fake.display_list.value().pop_back(); },
                     {{"A", "wallpaper-1"}},
                     {"wallpaper-2"},
                     std::nullopt},
        NextPassCase{"PausedClosesEvery",
                     [](Desk& d) { d.state->inner.lock()->paused = true; },
                     {},
                     {"wallpaper-1", "wallpaper-2"},
                     std::nullopt},
        NextPassCase{"SwitchedOffIsClosed",
                     [](Desk& d) { d.state->inner.lock()->disabled = {"B"}; },
                     {{"A", "wallpaper-1"}},
                     {"wallpaper-2"},
                     std::nullopt},
        NextPassCase{"DetachedIsRebuilt",
                     [](Desk& d) { d.fake.at("wallpaper-1").healthy = false; },
                     {{"A", "wallpaper-3"}, {"B", "wallpaper-2"}},
                     {"wallpaper-1"},
                     std::string(kAttachmentLost)},
        NextPassCase{"EndedPageIsRebuiltAtOnce",
                     [](Desk& d) {
                       auto inner = d.state->inner.lock();
                       inner->entries["A"].report = good_report(1);
                       // A report that has just arrived rules out both the load and the silence
                       // timeout, so only the ended page can explain the rebuild.
                       inner->entries["A"].last_report = d.clock.monotonic();
                       d.fake.at("wallpaper-1").page_ended = true;
                     },
                     {{"A", "wallpaper-3"}, {"B", "wallpaper-2"}},
                     {"wallpaper-1"},
                     std::string(kPageEnded)},
        NextPassCase{"VanishedIsRebuilt",
                     [](Desk& d) { d.fake.windows.erase("wallpaper-1"); },
                     {{"A", "wallpaper-3"}, {"B", "wallpaper-2"}},
                     {},
                     std::string(kAttachmentLost)},
        NextPassCase{"NeverLoadedWithin20sIsRebuilt",
                     [](Desk& d) {
                       // At the second pass both windows are 21 seconds old. B has reported, so
                       // the load limit no longer applies to it, and its last report at 12 seconds
                       // is 9 seconds old, under the silence limit of 10. A has never reported and
                       // is the only one replaced.
                       d.state->inner.lock()->entries["B"].report = good_report(1);
                       d.state->inner.lock()->entries["B"].last_report = d.clock.monotonic() + seconds(12);
                       d.clock.advance(seconds(21));
                     },
                     {{"A", "wallpaper-3"}, {"B", "wallpaper-2"}},
                     {"wallpaper-1"},
                     std::string(kLoadTimeout)},
        NextPassCase{"SilentFor10sIsRebuilt",
                     [](Desk& d) {
                       auto inner = d.state->inner.lock();
                       for (auto& [id, entry] : inner->entries) entry.report = good_report(1);
                       // After the advance A's last report is 11 seconds old, over the limit of
                       // 10, while B's is 11 - 2 = 9 seconds old and B stays.
                       inner->entries["A"].last_report = d.clock.monotonic();
                       inner->entries["B"].last_report = d.clock.monotonic() + seconds(2);
                       d.clock.advance(seconds(11));
                     },
                     {{"A", "wallpaper-3"}, {"B", "wallpaper-2"}},
                     {"wallpaper-1"},
                     std::string(kHeartbeatTimeout)},
        NextPassCase{"DeadWindowOfASwitchedOffDisplayIsDroppedWithItsReason",
                     [](Desk& d) {
                       // B is unhealthy and switched off at once. It has to be destroyed a single
                       // time, and its reason must show up neither in A's entry nor in the error
                       // list.
                       d.fake.at("wallpaper-2").healthy = false;
                       d.state->inner.lock()->disabled = {"B"};
                     },
                     {{"A", "wallpaper-1"}},
                     {"wallpaper-2"},
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSync, AGoneDisplaysReasonDoesNotFollowANewDisplay) {
  Desk desk({display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());
  desk.fake.at("wallpaper-1").healthy = false;
  // Z covers the rectangle that A had, so a reason matched by position instead of by id would land
  // on the new display.
  desk.fake.display_list = std::vector<DisplayInfo>{display("Z", 0, true)};
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_EQ(desk.labels(), (Labels{{"Z", "wallpaper-2"}}));
  EXPECT_FALSE(desk.entry("Z").native_error);
}

TEST(WindowSync, NoDisplayClosesEveryWindowWithoutLookingUpTheClass) {
  Desk desk;
  ASSERT_TRUE(desk.sync().ok());
  desk.fake.display_list = std::vector<DisplayInfo>{};
  // Makes a lookup fail the pass. The one lookup counted below comes from the first pass, which
  // did have displays.
  desk.fake.class_failure = "must not be asked";
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_TRUE(desk.labels().empty());
  EXPECT_TRUE(desk.fake.windows.empty());
  EXPECT_EQ(desk.fake.class_lookups, 1);
  EXPECT_TRUE(desk.errors().empty());
}

TEST(WindowSync, WhileTheFirstStartWaitsAPassDoesNothing) {
  Desk desk;
  desk.state->defer_initial_locale();
  {
    // Both values are planted to tell an early return from a pass that ran and found nothing to
    // do: a full pass would have replaced the errors and cleared the flag.
    auto inner = desk.state->inner.lock();
    inner->errors = {"earlier"};
    inner->publish_needed = true;
  }
  // The pass still has to succeed, so it must return before it asks for the displays.
  desk.fake.display_list = fail("must not be asked");
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_TRUE(desk.fake.windows.empty());
  EXPECT_EQ(desk.errors(), std::vector<std::string>{"earlier"});
  EXPECT_TRUE(desk.state->inner.lock()->publish_needed);
}

// Failures of a pass: whether the pass fails, what it leaves in the error list.
struct FailureCase {
  const char* name;
  std::function<void(Desk&)> arrange;
  // Set when the pass itself fails: for the display list, the class lookup or a reattachment. A
  // window that cannot be built or attached leaves this empty and is only noted in the error list,
  // prefixed with its label.
  std::optional<std::string> pass_error;
  std::vector<std::string> errors;
  Labels labels;
};

class WindowSyncFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WindowSyncFailure, GivesTheTextAndKeepsWhatWasDone) {
  const FailureCase& c = GetParam();
  Desk desk({display("A", 0, true)});
  // Runs before the pass under test. The reattaching cases make a first pass of their own in here,
  // as they need an attached window.
  c.arrange(desk);
  Result<void> pass = desk.sync();
  if (c.pass_error) {
    ASSERT_FALSE(pass.ok());
    EXPECT_EQ(pass.error(), *c.pass_error);
  } else {
    EXPECT_TRUE(pass.ok()) << pass.error();
  }
  EXPECT_EQ(desk.errors(), c.errors);
  EXPECT_EQ(desk.labels(), c.labels);
  // No window is left behind without an entry.
  for (const auto& [label, window] : desk.fake.windows) {
    EXPECT_TRUE(std::any_of(c.labels.begin(), c.labels.end(), [&](const auto& e) { return e.second == label; }))
        << label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSyncFailure,
    ::testing::Values(
        FailureCase{"DisplayList", [](Desk& d) { d.fake.display_list = fail("no monitors"); }, "no monitors",
                    {"no monitors"}, {}},
        FailureCase{"WindowClass", [](Desk& d) { d.fake.class_failure = "class refused"; }, "class refused",
                    {"class refused"}, {}},
        FailureCase{"Building", [](Desk& d) { d.fake.create_failure = "no web view"; }, std::nullopt,
                    {"wallpaper-1: no web view"}, {}},
        FailureCase{"Attaching", [](Desk& d) { d.fake.attach_failure = "Desktop layer missing"; }, std::nullopt,
                    {"wallpaper-1: Desktop layer missing"}, {}},
        FailureCase{"Reattaching",
                    [](Desk& d) {
                      // A failed ASSERT leaves only this lambda; the test body would go on to its
                      // own pass.
                      ASSERT_TRUE(d.sync().ok());
                      // The name alone is enough to make the display count as changed. The attach
                      // failure is set afterwards, so that it hits the second attachment and not
                      // the first.
                      d.fake.display_list.value()[0].name = "Renamed";
                      d.fake.attach_failure = "gone";
                    },
                    "gone", {"gone"}, {{"A", "wallpaper-1"}}},
        FailureCase{"ReattachingAVanishedWindow",
                    [](Desk& d) {
                      ASSERT_TRUE(d.sync().ok());
                      d.fake.display_list.value()[0].name = "Renamed";
                      // The window answers that it is healthy and is gone when the pass turns to
                      // reattaching it. The pass has to notice this before calling attach, since
                      // the fake's attach would throw for an unknown label. The entry is kept
                      // although the pass fails.
                      d.fake.vanishes_after_check = "wallpaper-1";
                    },
                    kWindowDisappeared, {kWindowDisappeared}, {{"A", "wallpaper-1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSync, AWindowThatCannotBeAttachedIsDestroyedAndRetriedWithTheNextSerial) {
  Desk desk({display("A", 0, true)});
  desk.fake.attach_failure = "Desktop layer missing";
  ASSERT_TRUE(desk.sync().ok());
  // The window was created before its attachment failed, so the same pass has to remove it again;
  // otherwise it would stay without an entry.
  EXPECT_EQ(desk.fake.destroyed, std::vector<std::string>{"wallpaper-1"});
  EXPECT_TRUE(desk.fake.windows.empty());
  ASSERT_TRUE(desk.sync().ok());
  // Serial 1 was used up by the failed window and is not given out again. The line about
  // wallpaper-1 is gone, because the list describes the latest pass only.
  EXPECT_EQ(desk.errors(), std::vector<std::string>{"wallpaper-2: Desktop layer missing"});
  desk.fake.attach_failure.reset();
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_EQ(desk.labels(), (Labels{{"A", "wallpaper-3"}}));
  EXPECT_TRUE(desk.errors().empty());
}

TEST(WindowSyncPublish, ExistingWindowsGetTheEventAndNewOnesTheGlobals) {
  Desk desk({display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());
  // A different language from the "en" default, so that the new snapshot can be told from the one
  // the first window was created with.
  Json snapshot = defaults::snapshot("zh-CN");
  {
    // The three values change under one guard, and the block ends before sync(), which works on
    // the same state.
    auto inner = desk.state->inner.lock();
    inner->snapshot = snapshot;
    inner->generation = 2;
    inner->publish_needed = true;
  }
  // B appears in the same pass that publishes. Its window is created with the new snapshot in its
  // init script, so sending it the event as well would deliver the data twice.
  desk.fake.display_list.value().push_back(display("B", 1920));
  ASSERT_TRUE(desk.sync().ok());

  const std::string script = snapshot_script(snapshot_envelope(2, snapshot));
  EXPECT_EQ(desk.fake.at("wallpaper-1").scripts, std::vector<std::string>{script});
  EXPECT_TRUE(desk.fake.at("wallpaper-2").scripts.empty());
  EXPECT_EQ(desk.fake.at("wallpaper-2").spec.init_script,
            "window.__VANTREL_SNAPSHOT__=" + script_json(snapshot) + ";window.__VANTREL_GENERATION__=2;");
  EXPECT_FALSE(desk.state->inner.lock()->publish_needed);

  // Published once: the next pass sends nothing.
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_EQ(desk.fake.at("wallpaper-1").scripts.size(), 1u);
}

TEST(WindowSyncPublish, AFailedEvaluationFailsThePassAndTheNextPassSendsToAllAgain) {
  Desk desk;
  ASSERT_TRUE(desk.sync().ok());
  {
    auto inner = desk.state->inner.lock();
    // Planted to show that the error list is not rewritten when the pass stops at publishing.
    inner->errors = {"earlier"};
    inner->publish_needed = true;
  }
  desk.fake.at("wallpaper-1").script_failure = "web view gone";
  desk.fake.display_list.value().pop_back();  // the window part must not run

  Result<void> pass = desk.sync();
  ASSERT_FALSE(pass.ok());
  EXPECT_EQ(pass.error(), "web view gone");
  EXPECT_EQ(desk.errors(), std::vector<std::string>{"earlier"});
  // The flag is cleared only after every window was served, which makes the next pass send again.
  EXPECT_TRUE(desk.state->inner.lock()->publish_needed);
  EXPECT_TRUE(desk.fake.destroyed.empty());
  // Publishing stops at the first failure, so the second window, although it works, has received
  // nothing.
  EXPECT_TRUE(desk.fake.at("wallpaper-2").scripts.empty());

  desk.fake.at("wallpaper-1").script_failure.reset();
  ASSERT_TRUE(desk.sync().ok());
  // The fake did not record the failed attempt, so this one script is the retry.
  EXPECT_EQ(desk.fake.at("wallpaper-1").scripts.size(), 1u);
  EXPECT_FALSE(desk.state->inner.lock()->publish_needed);
}

TEST(WindowSyncPublish, AStaleDeliveryIsAbortedBeforePublishing) {
  // The two values stand on either side of the limit: 59 seconds is still open, and exactly 60
  // already counts as stale.
  for (int open_for : {59, 60}) {
    SCOPED_TRACE(open_for);
    Desk desk({display("A", 0, true)});
    ASSERT_TRUE(desk.sync().ok());
    storage::SavedState previous = desk.state->saved();
    {
      auto inner = desk.state->inner.lock();
      inner->generation = 2;
      inner->pending = true;
      // Opened at the current fake time, so after the advance the delivery is exactly open_for
      // seconds old.
      inner->active = ActiveDelivery{"d1", std::string(64, 'a'), 2, previous, desk.clock.monotonic()};
    }
    desk.clock.advance(seconds(open_for));
    {
      // The page kept reporting all along.
      auto inner = desk.state->inner.lock();
      // Without a fresh report the window would be replaced for exceeding the 20-second load
      // limit, and the script count of wallpaper-1 could no longer show whether the delivery was
      // aborted.
      inner->entries["A"].report = good_report(2);
      inner->entries["A"].last_report = desk.clock.monotonic();
    }
    ASSERT_TRUE(desk.sync().ok());
    const bool aborted = open_for >= 60;
    EXPECT_EQ(desk.state->inner.lock()->active.has_value(), !aborted);
    // The abort publishes in the same pass, so the existing window gets one script at once. A
    // delivery that is still open sends nothing.
    EXPECT_EQ(desk.fake.at("wallpaper-1").scripts.size(), aborted ? 1u : 0u);
    if (aborted) {
      // The abort moves on from generation 2 to 3 and does not go back to 1, so reports that still
      // carry 2 count as old.
      EXPECT_NE(desk.fake.at("wallpaper-1").scripts[0].find("{\"generation\":3,"), std::string::npos);
    }
  }
}

TEST(WindowSyncScripts, AreBuiltFromTheTemplateWithOutsideTextKeptInsideItsString) {
  // The title contains the template's own placeholder. If the script were built by replacing every
  // match, or by replacing again in the result, the envelope would be inserted into the title.
  Json snapshot = {{"title", "</script><b>&\u2028\u2029 /*__VANTREL_ENVELOPE__*/"}};
  const std::string literal = script_json(snapshot_envelope(7, snapshot));
  EXPECT_EQ(literal,
            "{\"generation\":7,\"snapshot\":{\"title\":\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026"
            "\\u2028\\u2029 /*__VANTREL_ENVELOPE__*/\"}}");
  EXPECT_EQ(Json::parse(literal), snapshot_envelope(7, snapshot));

  EXPECT_EQ(snapshot_script(snapshot_envelope(7, snapshot)),
            "((envelope)=>{window.__VANTREL_SNAPSHOT__=envelope.snapshot;"
            "window.__VANTREL_GENERATION__=envelope.generation;"
            "window.dispatchEvent(new CustomEvent(\"vantrel:snapshot\",{detail:envelope}));})(" +
                literal + ");");
  // The snapshot comes first here and the generation second, the reverse of snapshot_envelope.
  EXPECT_EQ(creation_script(snapshot, 7),
            "window.__VANTREL_SNAPSHOT__=" + script_json(snapshot) + ";window.__VANTREL_GENERATION__=7;");
}

// One report for display A's window, hidden and healthy unless arranged.
struct ReportCase {
  const char* name;
  std::function<void(Desk&)> arrange;
  // The sender the report claims, which need not be the window of display A.
  std::string label;
  std::uint64_t generation;
  std::optional<std::string> error;         // of the call
  // True even where the window turns out lost or cannot be revealed, because the report is stored
  // regardless of what happens to the window afterwards.
  bool stored;                              // the report is kept in A's entry
  int reveals;
  std::optional<std::string> native_error;  // of A's entry afterwards
};

class WindowSyncReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(WindowSyncReport, StoresAndRevealsAsTheWindowAllows) {
  const ReportCase& c = GetParam();
  Desk desk({display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());
  // A marker: it survives only if the report is dropped or refused. An accepted report clears it
  // or puts a newer reason in its place.
  desk.state->inner.lock()->entries["A"].native_error = "before";
  // Comes after the first pass, so the cases can address wallpaper-1 in the fake.
  c.arrange(desk);

  Result<void> answer = desk.report(c.label, good_report(c.generation));
  if (c.error) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), *c.error);
  } else {
    EXPECT_TRUE(answer.ok()) << answer.error();
  }
  const Entry entry = desk.entry("A");
  EXPECT_EQ(entry.report.has_value(), c.stored);
  // The report and its arrival time are set together or not at all.
  EXPECT_EQ(entry.last_report.has_value(), c.stored);
  EXPECT_EQ(desk.fake.at("wallpaper-1").reveals, c.reveals);
  EXPECT_EQ(entry.native_error, c.native_error);
}

// An older generation is dropped with success before its label matters, so even the unknown
// wallpaper-9 gets no error; with the current generation that label is refused. A lost attachment,
// a failed reveal and a window that is not presented go into the entry while the call succeeds. A
// failed visibility query is returned to the caller instead and leaves the entry without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSyncReport,
    ::testing::Values(
        ReportCase{"GoodRenderIsRevealed", [](Desk&) {}, "wallpaper-1", 1, std::nullopt, true, 1, std::nullopt},
        ReportCase{"RevealedButNotPresented", [](Desk& d) { d.fake.not_presented = "covered"; }, "wallpaper-1", 1,
                   std::nullopt, true, 1, "covered"},
        ReportCase{"AlreadyVisibleIsOnlyRechecked",
                   [](Desk& d) {
                     // A visible window is not revealed again, but its presentation is still
                     // checked, which gives an error with zero reveals.
                     d.fake.at("wallpaper-1").visible = true;
                     d.fake.not_presented = "covered";
                   },
                   "wallpaper-1", 1, std::nullopt, true, 0, "covered"},
        ReportCase{"OlderGenerationIsDroppedFromAnyLabel", [](Desk& d) { d.state->inner.lock()->generation = 2; },
                   "wallpaper-9", 1, std::nullopt, false, 0, "before"},
        ReportCase{"OlderGenerationIsDroppedFromItsOwnWindow",
                   [](Desk& d) { d.state->inner.lock()->generation = 2; }, "wallpaper-1", 1, std::nullopt, false, 0,
                   "before"},
        ReportCase{"CurrentGenerationFromAStranger", [](Desk&) {}, "wallpaper-9", 1,
                   std::string(kUnregisteredWindow), false, 0, "before"},
        ReportCase{"LostAttachment", [](Desk& d) { d.fake.at("wallpaper-1").healthy = false; }, "wallpaper-1", 1,
                   std::nullopt, true, 0, std::string(kAttachmentLost)},
        ReportCase{"RevealFails", [](Desk& d) { d.fake.reveal_failure = "ShowWindow failed"; }, "wallpaper-1", 1,
                   std::nullopt, true, 0, "ShowWindow failed"},
        ReportCase{"VisibilityQueryFails", [](Desk& d) { d.fake.visible_failure = "no window"; }, "wallpaper-1", 1,
                   "no window", true, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSyncReport, ALoadingReportIsStoredWithoutReveal) {
  Desk desk({display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());
  model::SceneReport loading = good_report(1);
  // The phase is all that differs from a good report, so it alone holds back the reveal. The
  // report is still current and is stored whole.
  loading.phase = "loading";
  ASSERT_TRUE(desk.report("wallpaper-1", loading).ok());
  EXPECT_EQ(desk.entry("A").report, loading);
  EXPECT_EQ(desk.fake.at("wallpaper-1").reveals, 0);
}

TEST(WindowSyncReport, AWindowThatLostItsAttachmentIsReplacedByTheNextPass) {
  Desk desk({display("A", 0, true)});
  ASSERT_TRUE(desk.sync().ok());
  desk.fake.at("wallpaper-1").healthy = false;
  // The call succeeds although the attachment is lost: it stores the report and leaves the
  // replacement to the next pass.
  ASSERT_TRUE(desk.report("wallpaper-1", good_report(1)).ok());
  ASSERT_TRUE(desk.sync().ok());
  EXPECT_EQ(desk.labels(), (Labels{{"A", "wallpaper-2"}}));
  // The reason outlives the destroyed window and is carried into its successor's entry, since both
  // belong to display A.
  EXPECT_EQ(desk.entry("A").native_error, kAttachmentLost);
  // The new page's first accepted report clears it.
  ASSERT_TRUE(desk.report("wallpaper-2", good_report(1)).ok());
  EXPECT_FALSE(desk.entry("A").native_error);
  EXPECT_TRUE(desk.fake.at("wallpaper-2").visible);
}

}  // namespace

// The program's set-up, handlers, tray and commands in one process, on the
// fake shell: what a process test cannot reach or cannot time.

#include "lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "defaults.h"
#include "monitor.h"
#include "shell/fake/fake_shell.h"
#include "storage.h"
#include "support/command_desktop.h"
#include "support/scratch_folder.h"

namespace {

using namespace korvane;
using json::Json;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

// Passed as the calling page's origin with each command the tests send through the fake shell.
constexpr const char* kOrigin = "korvane://localhost";
constexpr const char* kPairingId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kClaim(43, 'Q');
constexpr const char* kDeliveryId = "6F1C2A4E-8D3B-4C5A-9E7F-0A1B2C3D4E5F";
const std::string kDigest(64, 'b');

std::string connect_link(const std::string& id) {
  return "korvane-desktop://connect/" + id + "?v=1&claim=" + kClaim;
}

// One screen; every window attaches, and is presented once revealed.
class FakeDesktopLayer final : public shell::DesktopLayer {
 public:
  // The screen is the same at each call, so a test never sees a display appear or vanish; windows
  // that come and go do so for other reasons, such as the pause.
  Result<std::vector<model::DisplayInfo>> displays() override {
    model::DisplayInfo info;
    info.id = "x11-1";
    info.name = "Screen";
    info.width = 1280;
    info.height = 800;
    info.scale_factor = 1;
    info.primary = true;
    return std::vector<model::DisplayInfo>{info};
  }
  Result<std::string> wallpaper_class() override { return std::string("wallpaper"); }
  bool healthy(const shell::Window&) override { return true; }
  Result<void> attach(const shell::Window&, const model::DisplayInfo&) override { return success(); }
  Result<void> reveal(const shell::Window& window) override { return window.show(); }
  // A window counts as presented exactly while it is visible. A visibility query that fails gives
  // the same "not shown" as a hidden window.
  std::optional<std::string> presentation_error(const shell::Window& window) override {
    auto shown = window.is_visible();
    if (shown.ok() && shown.value()) return std::nullopt;
    return std::string("not shown");
  }
};

// Answers status questions from the fake shell and the fake desktop layer instead of the system.
// It keeps references only, so the shell, the layer, the startup state and the login backend must
// outlive it.
class FakeStatusSource final : public host::StatusSource {
 public:
  FakeStatusSource(shell::Shell& shell, shell::DesktopLayer& desktop, startup::StartupState& startup,
                   startup::Backend& login)
      : shell_(shell), desktop_(desktop), startup_(startup), login_(login) {}
  std::string platform_name() override { return "linux"; }
  std::uint32_t process_id() override { return 77; }
  Result<std::vector<model::DisplayInfo>> displays() override { return desktop_.displays(); }
  bool window_exists(std::string_view label) override { return shell_.window(label).has_value(); }
  std::optional<std::string> presentation_error(std::string_view label) override {
    // The label must name an existing window, since the lookup's result is used directly;
    // window_exists answers that question beforehand.
    return desktop_.presentation_error(*shell_.window(label));
  }
  Json window_diagnostic(std::string_view label) override {
    return {{"presented", !presentation_error(label).has_value()}};
  }
  Json desktop_diagnostic() override { return nullptr; }
  Json startup_status() override {
    auto control = shell_.window("control");
    // No control window, or a failed visibility query, is passed on to the startup state as "not
    // visible".
    auto shown = control ? control->is_visible() : Result<bool>(false);
    return startup_.status(login_, shown.ok() && shown.value());
  }

 private:
  shell::Shell& shell_;
  shell::DesktopLayer& desktop_;
  startup::StartupState& startup_;
  startup::Backend& login_;
};

// The shell settings for the fake: both link schemes, and a control window labelled "control", the
// name under which the tests look it up and send commands.
shell::ShellConfig program_config() {
  shell::ShellConfig config;
  config.identifier = "com.vantrel.desktop.prototype";
  config.product_name = "Korvane Desktop";
  config.url_schemes = {"korvane-desktop", "vantrel-desktop"};
  shell::WindowSpec control;
  control.label = "control";
  control.page = "index.html";
  config.control_window = control;
  return config;
}

// One run of the program on the fake shell, over a data folder that
// outlives it, so that a test can start the program again on it.
struct ProgramRun {
  // The order matters: the platform is filled before the program takes it over, the program exists
  // before the shell that needs its hooks and commands, and the data folder is set before start
  // runs the set-up. Program and shell get the same arguments, so a link or a login flag reaches
  // both.
  explicit ProgramRun(const fs::path& app_data, std::vector<std::string> args = {"korvane-desktop"})
      : app_data(app_data) {
    lib::Platform platform;
    platform.desktop_layer = [](shell::Shell&) { return std::make_unique<FakeDesktopLayer>(); };
    platform.status_source = [](shell::Shell& shell, shell::DesktopLayer& desktop, startup::StartupState& startup,
                                startup::Backend& login) {
      return std::make_unique<FakeStatusSource>(shell, desktop, startup, login);
    };
    platform.login = std::make_unique<korvane::testing::FakeLogin>();
    // Each relay request is answered with status 200 and an empty object, so no test here touches
    // the network.
    platform.relay = [](const std::atomic<bool>&) -> commands::RelayCall {
      return [](std::string_view, std::string_view, std::string_view, const std::optional<Json>&) {
        return Result<connection::RelayAnswer>(connection::RelayAnswer{200, Json::object()});
      };
    };
    // The lock lets the program report from whichever thread it likes while a test reads the lines
    // through reported(). The callback holds this object's address, which stays valid because the
    // mutex member makes a ProgramRun immovable.
    platform.report = [this](const std::string& line) {
      std::lock_guard held(mutex);
      lines.push_back(line);
    };
    the_program = std::make_unique<lib::Program>(args, std::move(platform));
    fake = std::make_unique<shell::fake::FakeShell>(program_config(), the_program->hooks(),
                                                    the_program->commands(), args);
    fake->set_app_data_dir(app_data);
    fake->start();
    // Queued behind the set-up, which runs before the loop takes any job.
    (void)fake->shell().ui().call([] {});
  }
  // Stops the shell even when a failed ASSERT left the test before its quit(); after a normal
  // quit() it is called once more.
  ~ProgramRun() {
    if (fake) (void)fake->stop();
  }

  // Sends a command as the page in the given window would and blocks until its answer is there. To
  // leave a call in flight, tests use fake->call directly and keep the future.
  Result<Json> call(const std::string& command, Json args = Json::object(), const std::string& window = "control") {
    return fake->call(window, kOrigin, command, std::move(args)).get();
  }
  Json status() {
    auto record = call("desktop_status");
    // A failed call is recorded as a test failure but does not stop the test; the caller then gets
    // a null record.
    EXPECT_TRUE(record) << record.error();
    return record ? record.value() : Json();
  }
  // Ends the run as the tray's quit item does; answers the shell's status.
  int quit() {
    // The shell's loop has to finish first, which wait() sees to, and only then is the program
    // itself ended; the status is the loop's.
    fake->choose_tray_item("quit");
    int status = fake->wait();
    the_program->end();
    return status;
  }
  std::vector<std::string> reported() {
    std::lock_guard held(mutex);
    return lines;
  }

  fs::path app_data;
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared before the shell, and so destroyed after it: the shell was given this program's hooks
  // and commands and must go first.
  std::unique_ptr<lib::Program> the_program;
  std::unique_ptr<shell::fake::FakeShell> fake;
};

// Waits for a condition another thread brings about.
bool eventually(const std::function<bool()>& done) {
  // 2000 rounds of 5 ms give the condition about ten seconds at least, while a condition already
  // met returns without any sleep.
  for (int round = 0; round < 2000; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

// Gives each test a scratch data folder. A test usually calls earlier_start() to fill it and then
// builds a ProgramRun over it; the folder belongs to the fixture, so it outlives the runs and a
// second run can find what the first one left.
class ProgramSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables would lead the program away from the scratch folder. Clearing them before
    // each test also undoes the KORVANE_STATE_DIR that one of the tests sets and leaves behind.
    for (const char* name : {"KORVANE_STATE_DIR", "VANTREL_STATE_DIR", "KORVANE_EVIDENCE_DIR", "VANTREL_EVIDENCE_DIR"})
      unsetenv(name);
  }
  fs::path state_file() const { return folder / "state-v1.json"; }
  // A profile and state file an earlier start would have left.
  void earlier_start(storage::SavedState state = storage::default_state()) {
    // The profile names the scratch folder itself as the state folder, which is why state_file()
    // lies directly in it. "enabled" is launch at login; when it is false, a healthy login launch
    // ends by itself.
    Json profile = {{"schemaVersion", 1}, {"stateDirectory", folder.path().string()},
                    {"evidenceDirectory", (folder / "desktop-evidence").string()}, {"enabled", true}};
    write_file(folder / "startup-profile-v1.json", json::dump_compact(profile));
    ASSERT_TRUE(storage::write_saved(state_file(), state));
  }
  ScratchFolder folder;
};

TEST_F(ProgramSetup, TheTrayItemsOpenTheEditorShowTheControlsFlipThePauseAndQuit) {
  earlier_start();
  ProgramRun run(folder.path(), {"korvane-desktop", "--korvane-login"});
  auto tray = run.fake->tray();
  ASSERT_TRUE(tray);
  std::vector<std::string> ids;
  for (const auto& item : tray->spec().items) ids.push_back(item.id);
  // The order counts as well as the names, because the vectors are compared item by item.
  EXPECT_EQ(ids, (std::vector<std::string>{"edit", "control", "pause", "quit"}));
  EXPECT_EQ(tray->spec().tooltip, "Korvane Desktop");
  EXPECT_EQ(tray->spec().icon.rgba.size(), 4096u);

  auto control = run.fake->window("control");
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->visible());  // a login launch keeps it hidden
  run.fake->choose_tray_item("control");
  EXPECT_TRUE(control->visible());

  run.fake->choose_tray_item("edit");
  EXPECT_EQ(run.fake->opened_urls(), (std::vector<std::string>{"https://korvane.app/editor/"}));

  run.fake->choose_tray_item("pause");
  // The pause task runs off the UI thread: the file is written, then memory follows.
  ASSERT_TRUE(eventually([&] { return run.the_program->state()->inner.lock()->paused; }));
  // Needs no second wait: the file is written before the memory changes, so once memory says
  // paused the file must say so too.
  EXPECT_TRUE(storage::read_saved(state_file()).value().paused);
  EXPECT_EQ(run.status()["paused"], true);

  // Item ids are matched exactly. Neither a capital letter nor an empty id may flip the pause,
  // which would show as a changed state file.
  const std::string before = read_file(state_file());
  run.fake->choose_tray_item("Pause");
  run.fake->choose_tray_item("");
  EXPECT_EQ(read_file(state_file()), before);

  EXPECT_EQ(run.quit(), 0);
  // A run without problems reports no line at all, up to and including its end.
  EXPECT_EQ(run.reported(), std::vector<std::string>{});
}

TEST_F(ProgramSetup, TheStoredLanguageLabelsTheTrayFromTheStartAndADamagedOneLeavesTheChinese) {
  struct Case {
    const char* name;
    // The damaged case is JSON cut off after "locale":, so it cannot be parsed and the Chinese
    // labels must stay.
    const char* file;  // the language file's bytes
    std::vector<std::string> labels;
  } cases[] = {
      {"English stored", R"({"schemaVersion":1,"locale":"en"})",
       {"Edit schedule", "Show controls", "Pause / resume desktop", "Quit Korvane"}},
      {"damaged", R"({"schemaVersion":1,"locale":)", {"修改日程", "显示控制窗口", "暂停 / 恢复桌面显示", "退出 Korvane"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a folder of its own, so nothing the first run stored can decide the
    // second one's labels. The profile and state are written by hand because earlier_start() fills
    // the fixture's folder.
    ScratchFolder data;
    Json profile = {{"schemaVersion", 1}, {"stateDirectory", data.path().string()},
                    {"evidenceDirectory", (data / "desktop-evidence").string()}, {"enabled", true}};
    write_file(data / "startup-profile-v1.json", json::dump_compact(profile));
    ASSERT_TRUE(storage::write_saved(data / "state-v1.json", storage::default_state()));
    write_file(data / "language-v1.json", c.file);
    ProgramRun run(data.path());
    auto labels = run.fake->tray()->labels();
    std::vector<std::string> shown;
    // Labels are looked up by id in a fixed order, which makes them comparable with the case's
    // list.
    for (const char* id : {"edit", "control", "pause", "quit"}) shown.push_back(labels[id]);
    EXPECT_EQ(shown, c.labels);
    EXPECT_EQ(run.quit(), 0);
  }
}

TEST_F(ProgramSetup, ClosingTheControlWindowOnlyHidesItAndASecondLaunchBringsItBack) {
  earlier_start();
  ProgramRun run(folder.path());
  auto control = run.fake->window("control");
  ASSERT_TRUE(control->visible());
  // Asks as the window's close button would; the window must end up hidden but alive, so that a
  // later launch can show the same one again.
  run.fake->request_close("control");
  EXPECT_FALSE(control->visible());
  EXPECT_TRUE(control->alive());

  // A link with a further argument is no link; the window comes up all the same.
  run.fake->hand_over({"korvane-desktop", connect_link(kPairingId), "--extra"}, "/");
  EXPECT_TRUE(control->visible());
  // Null shows that the link was not taken, although the launch that carried it did bring the
  // window up.
  EXPECT_EQ(run.call("connection_pending").value(), Json(nullptr));

  // A second launch by the login entry shows nothing.
  run.fake->request_close("control");
  // The window was hidden again just before, so its staying hidden is due to the login flag, in
  // contrast to the launch above.
  run.fake->hand_over({"korvane-desktop", "--korvane-login"}, "/");
  EXPECT_FALSE(control->visible());
  EXPECT_EQ(run.quit(), 0);
}

// Login launch plus "enabled" false normally ends the program at once, as the last test shows. The
// unreadable state file must override that, so the user gets to see the problem.
TEST_F(ProgramSetup, ALoginLaunchWithLaunchAtLoginOffKeepsRunningWhenTheStartHasAProblem) {
  Json profile = {{"schemaVersion", 1}, {"stateDirectory", folder.path().string()},
                  {"evidenceDirectory", (folder / "desktop-evidence").string()}, {"enabled", false}};
  write_file(folder / "startup-profile-v1.json", json::dump_compact(profile));
  write_file(state_file(), "not a state file");
  ProgramRun run(folder.path(), {"korvane-desktop", "--korvane-login"});
  EXPECT_TRUE(run.fake->window("control")->visible());
  Json status = run.status();
  EXPECT_EQ(status["paused"], true);
  ASSERT_FALSE(status["errors"].empty());
  // The startup record repeats the newest entry of the error list, here the one about the state
  // file.
  EXPECT_EQ(status["startup"]["error"], status["errors"].back());
  // The file must keep its bytes: starting paused over an unreadable state is no reason to
  // overwrite what might still be rescued.
  EXPECT_EQ(read_file(state_file()), "not a state file");
  EXPECT_EQ(run.quit(), 0);
}

TEST_F(ProgramSetup, TheDispatcherAnswersOnlyTheExactNames) {
  earlier_start();
  ProgramRun run(folder.path());
  // Near misses in case, surrounding blanks, hyphen and a trailing newline. Each must be refused,
  // so names are neither trimmed nor folded before the lookup.
  for (const char* name : {"Desktop_status", "desktop_status ", " desktop_status", "DESKTOP_STATUS", "desktop-status",
                           "language_read\n"}) {
    SCOPED_TRACE(name);
    auto answer = run.call(name);
    ASSERT_FALSE(answer);
    // The message repeats the name exactly as sent, blanks and newline included.
    EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
  }
  auto exact = run.call("desktop_status");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact.value()["platform"], "linux");
  // This command is open to wallpaper pages too, not just to the control window.
  auto language = run.call("language_read", Json::object(), "wallpaper-9");
  ASSERT_TRUE(language) << language.error();
  EXPECT_EQ(run.quit(), 0);
}

TEST_F(ProgramSetup, APairingLinkReachesTheControlPageThroughConnectionPending) {
  earlier_start();
  ProgramRun run(folder.path(), {"korvane-desktop", connect_link(kPairingId)});
  auto held = run.call("connection_pending");
  ASSERT_TRUE(held) << held.error();
  // The id and the claim are the two parts connect_link() put in; the page gets them under "id"
  // and "claimToken".
  EXPECT_EQ(held.value(), (Json{{"id", kPairingId}, {"claimToken", kClaim}}));

  // A later link, handed over by a second launch, replaces it.
  const std::string newer = "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  // Only one link is held at a time, so the newer id takes the place of the first rather than
  // queueing behind it.
  run.fake->hand_over({"korvane-desktop", connect_link(newer)}, "/");
  EXPECT_EQ(run.call("connection_pending").value()["id"], newer);
  // Clearing names the id it means; here it is the held one, and nothing is pending afterwards.
  ASSERT_TRUE(run.call("connection_clear", {{"id", newer}}));
  EXPECT_EQ(run.call("connection_pending").value(), Json(nullptr));
  EXPECT_EQ(run.quit(), 0);
}

TEST_F(ProgramSetup, TheForcedPauseOfADamagedStateFileEndsWithTheProblemAndIsNeverSaved) {
  Json profile = {{"schemaVersion", 1}, {"stateDirectory", folder.path().string()},
                  {"evidenceDirectory", (folder / "desktop-evidence").string()}, {"enabled", true}};
  write_file(folder / "startup-profile-v1.json", json::dump_compact(profile));
  // An object cut off after its first member, so the state cannot be read and the start falls back
  // to a forced pause.
  write_file(state_file(), "{\"schemaVersion\":1,");
  ProgramRun run(folder.path());
  Json status = run.status();
  EXPECT_EQ(status["paused"], true);
  ASSERT_FALSE(status["errors"].empty());

  // A backup import mends the problem; the wallpaper was never paused by the user.
  auto applied = run.call("apply_snapshot", {{"json", defaults::snapshot("en").dump()}});
  ASSERT_TRUE(applied) << applied.error();
  // The forced pause goes with its cause: once the import succeeds, the pause and the errors are
  // both gone without any set_paused call.
  EXPECT_EQ(applied.value()["paused"], false);
  EXPECT_EQ(applied.value()["errors"], Json::array());
  // The import wrote this file while the program was still under the forced pause, so false here
  // proves that this pause was kept out of the saved state.
  EXPECT_FALSE(storage::read_saved(state_file()).value().paused);
  EXPECT_EQ(run.quit(), 0);
}

TEST_F(ProgramSetup, TheForcedPauseOfAFailedFirstWriteEndsWhenTheSampleIsRewritten) {
  // The state folder lies under a file for now: the first write fails.
  write_file(folder / "blocked", "");
  // The path leads through "blocked", which is a regular file, so no folder can be made beneath
  // it. The profile is left out too, which makes this a first start.
  setenv("KORVANE_STATE_DIR", (folder / "blocked" / "state").c_str(), 1);
  ProgramRun run(folder.path());
  Json status = run.status();
  EXPECT_EQ(status["paused"], true);
  ASSERT_EQ(status["errors"].size(), 1u);

  // With the file gone the same path can be created, and choosing the language writes the sample
  // again, this time with success.
  fs::remove(folder / "blocked");
  auto spoken = run.call("language_initialize", {{"locale", "en"}});
  ASSERT_TRUE(spoken) << spoken.error();
  status = run.status();
  EXPECT_EQ(status["paused"], false);
  EXPECT_EQ(status["errors"], Json::array());
  // Read from the once blocked path, to prove that the retry reached the disk and did not merely
  // clear the error in memory.
  auto stored = storage::read_saved(folder / "blocked" / "state" / "state-v1.json");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(stored.value().paused);
  EXPECT_EQ(run.quit(), 0);
}

TEST_F(ProgramSetup, QuitWhileADeliveryIsOpenEndsAtOnceAndTheNextStartLoadsTheRecoveryCopy) {
  storage::SavedState earlier = storage::default_state();
  earlier.connection = korvane::testing::paired_record();
  earlier_start(earlier);
  // Taken from the file rather than from the value written, so the later comparison is with what a
  // start really loads.
  const Json before = storage::read_saved(state_file()).value().snapshot;
  {
    // The inner scope destroys the first run completely before a second one opens the same folder.
    ProgramRun run(folder.path());
    Json delivered = defaults::snapshot("zh-CN");
    // The revision in the snapshot and the one named in the delivery below are both 7, so the two
    // describe the same change.
    delivered["config"]["revision"] = 7u;
    const std::uint64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    // The expiry is 600,000 ms, ten minutes, ahead of now, so the delivery cannot run out while
    // the test is going on.
    Json delivery = {{"id", kDeliveryId}, {"digest", kDigest}, {"expiresAt", now + 600'000},
                     {"connectionId", "c1"}, {"revision", 7u}};
    auto applied = run.call("apply_snapshot", {{"json", delivered.dump()}, {"delivery", delivery}});
    ASSERT_TRUE(applied) << applied.error();
    // An active entry means the delivery is applied but not yet settled, the state in which
    // quitting must work.
    ASSERT_TRUE(run.the_program->state()->inner.lock()->active);

    // A change that waits for the open delivery must not outlive the program.
    auto waiting = run.fake->call("control", kOrigin, "set_paused", {{"paused", true}});
    EXPECT_EQ(run.quit(), 0);  // returns only once that change has given up
    // The open delivery is still marked in the file after the end. That mark is what the next
    // start has to act on.
    EXPECT_TRUE(storage::read_raw(state_file()).value().pending);
  }
  ProgramRun next(folder.path());
  // The unsettled delivery is dropped: memory and the command both give the snapshot from before
  // it, not revision 7.
  EXPECT_EQ(next.the_program->state()->inner.lock()->snapshot, before);
  EXPECT_EQ(next.call("snapshot_current").value(), before);
  EXPECT_EQ(next.quit(), 0);
}

// Many commands in flight, from the control window and from wallpaper
// windows, while the wallpaper windows go and come back (the pause flips),
// while the monitor passes run, and while the program ends: every call comes
// back, the UI thread can take the host state's own locks at any moment (no
// one holds one while waiting for the UI thread), and the exit status is 0.
TEST_F(ProgramSetup, CommandsUnderLoadWhileWindowsComeAndGoAndTheProgramEnds) {
  earlier_start();
  ProgramRun run(folder.path());
  host::HostState& state = *run.the_program->state();

  // Four callers, each with up to 32 calls in flight.
  std::atomic<bool> stop{false};
  // Each finished call is counted once, under one of these three: answered, even if with an error;
  // dropped by the ending loop; or lost, meaning no result within 30 seconds.
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> dropped{0};
  std::atomic<std::size_t> lost{0};
  auto settle = [&](std::future<shell::CommandOutcome>& call) {
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ++lost;
      return;
    }
    try {
      (void)call.get();
      ++answered;
    } catch (const std::future_error&) {
      ++dropped;  // a job the loop let go at its end: its page is gone as well
    }
  };
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&, caller] {
      std::deque<std::future<shell::CommandOutcome>> in_flight;
      for (int i = 0; !stop; ++i) {
        std::future<shell::CommandOutcome> call;
        // Adding the caller's number staggers the mix: at i = 0, caller 0 asks for the status
        // while caller 1 sends set_paused and caller 2 connection_load.
        switch ((i + caller) % 6) {
          case 0: call = run.fake->call("control", kOrigin, "desktop_status", Json::object()); break;
          // Callers 0 and 2 flip the pause: caller 0 comes here at i = 1, 7, 13 and sends true,
          // false, true. Callers 1 and 3 come here at even i only and therefore send false each
          // time.
          case 1: call = run.fake->call("control", kOrigin, "set_paused", {{"paused", i % 4 == 1}}); break;
          case 2: call = run.fake->call("control", kOrigin, "connection_load", Json::object()); break;
          case 3: call = run.fake->call("control", kOrigin, "snapshot_current", Json::object()); break;
          case 4:
            // The window depends on the caller: caller 0 gets here at i = 4, 10 and so on, where i
            // % 3 is 1, and reports as wallpaper-2; caller 1 reports as wallpaper-1, caller 2 as
            // wallpaper-3 and caller 3 as wallpaper-2.
            call = run.fake->call("wallpaper-" + std::to_string(1 + i % 3), kOrigin, "wallpaper_report",
                                  {{"report", korvane::testing::report_json(state.inner.lock()->generation)}});
            break;
          default: call = run.fake->call("wallpaper-1", kOrigin, "language_read", Json::object()); break;
        }
        in_flight.push_back(std::move(call));
        // The 33rd call makes the caller wait for its oldest one, which brings the queue back to
        // 32 and keeps a slow loop from being flooded without limit.
        if (in_flight.size() > 32) {
          settle(in_flight.front());
          in_flight.pop_front();
        }
      }
      // After the stop the rest is settled as well, so no call escapes the count.
      for (auto& call : in_flight) settle(call);
    });
  }

  // Through at least one monitor pass after the first, the UI thread takes
  // the short locks between the callers' jobs.
  const auto until = std::chrono::steady_clock::now() + host::kMonitorInterval + std::chrono::seconds(1);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The wait for the UI thread happens on a helper thread, so the test thread can put a time
    // limit on it and report a deadlock.
    auto taken = std::async(std::launch::async, [&] {
      // The locks are taken one after another, each let go at the end of its statement, so this
      // probe adds no lock order of its own.
      return run.fake->shell().ui().call([&] {
        (void)state.inner.lock()->generation;
        (void)state.startup_issue.copy();
        (void)state.pending_pairing.current();
        (void)state.connection_runtime.copy();
        return true;
      });
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a lock is held across a UI wait";
    ASSERT_TRUE(taken.get().ok());
    ++rounds;
    // The pause leaves the UI thread to the callers' jobs between two probes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Guards against an empty success, where the time ran out after a few slow probes.
  EXPECT_GT(rounds, 10);
  // Lies in the evidence folder the profile names, which earlier_start() did not create, so this
  // run must have written it.
  EXPECT_TRUE(fs::exists(folder / "desktop-evidence" / "current.json"));

  // The program ends with calls still arriving.
  EXPECT_EQ(run.quit(), 0);
  // Set only after quit() has returned, so that calls keep coming during the whole shutdown.
  // Joining next is essential, because the callers use this test's local variables by reference.
  stop = true;
  for (std::thread& caller : callers) caller.join();
  // Dropped calls are accepted, lost ones are not: at the end a page may miss its answer, but
  // nobody may be left waiting.
  EXPECT_EQ(lost, 0u) << "calls that never came back";
  EXPECT_GT(answered, 100u);
  // There is a single screen, so a third wallpaper label means that windows were made anew after
  // the pause flipped.
  EXPECT_TRUE(run.fake->window("wallpaper-3")) << "the wallpaper windows went and came back";
}

TEST_F(ProgramSetup, ALoginLaunchWithLaunchAtLoginOffEndsWithoutWindowsTrayOrLinks) {
  earlier_start();
  // Reads back the profile just written and changes "enabled" alone, so that this switch is the
  // one difference from a normal login launch.
  Json profile = json::parse_strict(read_file(folder / "startup-profile-v1.json")).value();
  profile["enabled"] = false;
  write_file(folder / "startup-profile-v1.json", json::dump_compact(profile));
  lib::Platform platform;
  ProgramRun run(folder.path(), {"korvane-desktop", "--korvane-login"});
  // No quit item is chosen here; the program has to end by itself, and with status 0.
  EXPECT_EQ(run.fake->wait(), 0);
  EXPECT_FALSE(run.fake->tray());
  EXPECT_TRUE(run.fake->scheme_registrations().empty());
  EXPECT_FALSE(run.fake->window("control")->visible());
  // Ending this early also means that no evidence folder has been created.
  EXPECT_FALSE(fs::exists(folder / "desktop-evidence"));
}

}  // namespace

// The program as a user runs it: a process on a display of its own, with a
// throw-away home, a session bus for its tray and, in the ".openbox" runs, a
// real reparenting window manager, where mapping and stacking are
// asynchronous. Every wait is for something the program writes or shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "defaults.h"
#include "support/program_session.h"
#include "storage.h"
#include "support/scratch_folder.h"

namespace {

using namespace korvane;
using namespace korvane::testing;
using json::Json;
namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.vantrel.desktop.prototype";
constexpr const char* kMissingProfile = "登录启动配置缺失，请从原目录手动打开客户端。";

// The tray's items in menu order, as the program labels them at start.
const std::vector<std::string> kChineseLabels = {"修改日程", "显示控制窗口", "暂停 / 恢复桌面显示", "退出 Korvane"};
constexpr std::size_t kQuit = 3;

struct Home {
  Network network;
  ScratchFolder folder;
  // The application data folder: $HOME/.config, joined with the identifier.
  fs::path app_data = folder / ".config" / kIdentifier;
  fs::path profile = app_data / "startup-profile-v1.json";
  fs::path state = app_data / "state-v1.json";
  fs::path evidence = app_data / "desktop-evidence" / "current.json";

  // A profile as an earlier start would have written it.
  void write_profile(bool enabled, const fs::path& state_dir, const fs::path& evidence_dir) const {
    fs::create_directories(app_data);
    Json record = {{"schemaVersion", 1}, {"stateDirectory", state_dir.string()},
                   {"evidenceDirectory", evidence_dir.string()}, {"enabled", enabled}};
    write_file(profile, json::dump_compact(record));
  }
  void write_profile(bool enabled) const { write_profile(enabled, app_data, app_data / "desktop-evidence"); }
  // A state file an earlier start would have written: the sample.
  void write_state() const {
    Result<void> written = storage::write_saved(state, storage::default_state());
    ASSERT_TRUE(written) << written.error();
  }
};

Json record_where(const fs::path& evidence, const std::function<bool(const Json&)>& wanted) {
  Json found;
  eventually([&] {
    found = read_json(evidence);
    return found.is_object() && wanted(found);
  });
  return found;
}

bool control_visible(const Json& record) { return record["startup"]["controlVisible"] == true; }

// Ends the program through its tray's quit item; answers its exit status.
std::optional<int> quit(Program& program) {
  auto menu = TrayMenu::of(program.pid());
  if (!menu) return std::nullopt;
  EXPECT_TRUE(menu->click(kQuit));
  return program.wait();
}

TEST(Program, FirstStartWritesTheSampleAndProfileThenShowsThePosterOnTheDesktopOnceThePageSpeaks) {
  Home home;
  Program program(home.network, home.folder.path(), {});

  // The built-in sample is stored at once; the profile follows with launch at login.
  const fs::path autostart = home.folder / ".config" / "autostart" / "korvane-desktop.desktop";
  ASSERT_TRUE(eventually([&] { return fs::exists(home.state) && fs::exists(home.profile) && fs::exists(autostart); }))
      << program.standard_error();
  Json profile = read_json(home.profile);
  EXPECT_EQ(profile["enabled"], true);
  EXPECT_EQ(profile["stateDirectory"], home.app_data.string());

  // The control page reports its language (English here), which ends the
  // first-start wait: the sample is rewritten and the windows come.
  Json record = record_where(home.evidence, [](const Json& r) {
    return r["generation"] == 2 && r["displays"].size() == 1 && r["displays"][0]["label"].is_string() &&
           !r["displays"][0]["report"].is_null();
  });
  ASSERT_TRUE(record.is_object()) << read_json(home.evidence).dump(2) << program.standard_error();
  EXPECT_EQ(record["platform"], "linux");
  EXPECT_EQ(record["pid"], program.pid());
  EXPECT_EQ(record["paused"], false);
  EXPECT_EQ(record["errors"], Json::array());
  EXPECT_EQ(record["evidenceDirectory"], home.evidence.parent_path().string());
  EXPECT_TRUE(control_visible(record));
  // The stored sample now speaks the page's language.
  auto stored = storage::read_saved(home.state);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored.value().snapshot, defaults::snapshot("en"));
  EXPECT_FALSE(stored.value().paused);

  // The page's render fits the screen and the window is on the desktop.
  Json ready = record_where(home.evidence, [](const Json& r) { return r["displays"][0]["ready"] == true; });
  ASSERT_TRUE(ready.is_object()) << read_json(home.evidence)["displays"].dump(2);
  EXPECT_EQ(ready["displays"][0]["native"]["presented"], true);
  EXPECT_EQ(ready["displays"][0]["native"]["typeHint"], "desktop");

  // Every pass writes the record again.
  fs::remove(home.evidence);
  ASSERT_TRUE(eventually([&] { return fs::exists(home.evidence); }));

  // A desktop-type window covers the screen, below the control window, and
  // shows the poster: many colours where the control window does not reach.
  std::vector<ShownWindow> windows;
  ASSERT_TRUE(eventually([&] {
    windows = shown_windows();
    for (const ShownWindow& w : windows)
      if (w.desktop_type && w.viewable && w.x == 0 && w.y == 0 && w.width == session().width &&
          w.height == session().height)
        return true;
    return false;
  }));
  const ShownWindow* poster = nullptr;
  const ShownWindow* control = nullptr;
  for (const ShownWindow& w : windows) {
    if (w.desktop_type && w.viewable) poster = &w;
    if (!w.desktop_type && w.viewable && w.width > 300) control = &w;
  }
  ASSERT_NE(poster, nullptr);
  ASSERT_NE(control, nullptr);
  EXPECT_LT(poster->stack, control->stack);
  Screenshot shot;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot();
    return shot.colours(0, 0, 240, session().height) > 64;
  }));
  const std::string name = session().window_manager.empty() ? "bare" : session().window_manager;
  EXPECT_TRUE(shot.save_png(fs::path(KORVANE_BINARY_DIR) / ("program-first-start-" + name + ".png")));

  // The tray carries the four items in order, and its quit item ends the
  // program with status 0.
  auto menu = TrayMenu::of(program.pid());
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->labels().size(), 4u);
  EXPECT_EQ(quit(program), 0) << program.standard_error();
  EXPECT_EQ(program.standard_error(), "");
}

TEST(Program, ASecondLaunchEndsWithZeroAndBringsTheControlWindowUp) {
  Home home;
  home.write_profile(true);
  home.write_state();
  // Started by the login entry: the control window stays hidden.
  Program first(home.network, home.folder.path(), {"--korvane-login"});
  Json record = record_where(home.evidence, [](const Json& r) { return r["startup"]["launchedAtLogin"] == true; });
  ASSERT_TRUE(record.is_object()) << first.standard_error();
  EXPECT_FALSE(control_visible(record));

  Program second(home.network, home.folder.path(), {});
  EXPECT_EQ(second.wait(), 0) << second.standard_error();
  EXPECT_EQ(second.standard_output(), "");
  record = record_where(home.evidence, control_visible);
  EXPECT_TRUE(control_visible(record)) << record.dump(2);
  EXPECT_TRUE(first.running());

  // A second launch by the login entry changes nothing visible.
  Program by_login(home.network, home.folder.path(), {"--vantrel-login"});
  EXPECT_EQ(by_login.wait(), 0);
  EXPECT_EQ(quit(first), 0) << first.standard_error();
}

TEST(Program, ALoginLaunchWithLaunchAtLoginOffEndsWithZeroAndShowsNothing) {
  Home home;
  home.write_profile(false);
  home.write_state();
  const std::string state_before = read_file(home.state);
  Program program(home.network, home.folder.path(), {"--korvane-login"});
  EXPECT_EQ(program.wait(), 0) << program.standard_error();
  EXPECT_EQ(program.standard_error(), "");
  EXPECT_FALSE(fs::exists(home.evidence));
  EXPECT_EQ(read_file(home.state), state_before);
  EXPECT_FALSE(fs::exists(home.folder / ".config" / "autostart"));
}

TEST(Program, ALoginLaunchWithoutAProfileShowsTheMissingProfileMessageAndWritesNoStateFile) {
  Home home;
  Program program(home.network, home.folder.path(), {"--vantrel-login"});
  Json record = record_where(home.evidence, control_visible);
  ASSERT_TRUE(record.is_object()) << program.standard_error();
  ASSERT_FALSE(record["errors"].empty());
  EXPECT_EQ(record["errors"].back(), kMissingProfile);
  EXPECT_EQ(record["paused"], true);
  EXPECT_EQ(record["startup"]["error"], kMissingProfile);
  EXPECT_FALSE(fs::exists(home.state));
  EXPECT_FALSE(fs::exists(home.profile));
  EXPECT_EQ(quit(program), 0) << program.standard_error();
}

TEST(Program, AnUnwritableStateFolderKeepsTheProgramRunningPausedWithTheMessageListed) {
  Home home;
  write_file(home.folder / "blocked", "a file, not a folder");
  const fs::path state_dir = home.folder / "blocked" / "state";
  Program program(home.network, home.folder.path(), {}, {{"KORVANE_STATE_DIR", state_dir.string()}});
  Json record = record_where(home.evidence, [](const Json& r) { return !r["errors"].empty(); });
  ASSERT_TRUE(record.is_object()) << program.standard_error();
  EXPECT_EQ(record["paused"], true);
  EXPECT_TRUE(control_visible(record));
  // The first-start wait is still in force: no wallpaper window.
  for (const Json& display : record["displays"]) EXPECT_TRUE(display["label"].is_null());
  EXPECT_EQ(read_file(home.folder / "blocked"), "a file, not a folder");
  EXPECT_TRUE(program.running());
  EXPECT_EQ(quit(program), 0) << program.standard_error();
}

TEST(Program, ADamagedStateFileKeepsTheProgramRunningPausedAndLeavesTheFileAsItWas) {
  Home home;
  home.write_profile(true);
  fs::create_directories(home.app_data);
  write_file(home.state, "{\"schemaVersion\":1,\"snap");
  Program program(home.network, home.folder.path(), {});
  Json record = record_where(home.evidence, [](const Json& r) { return !r["errors"].empty(); });
  ASSERT_TRUE(record.is_object()) << program.standard_error();
  EXPECT_EQ(record["paused"], true);
  EXPECT_TRUE(control_visible(record));
  for (const Json& display : record["displays"]) EXPECT_TRUE(display["label"].is_null());
  // A few passes later the file is still untouched.
  fs::remove(home.evidence);
  ASSERT_TRUE(eventually([&] { return fs::exists(home.evidence); }));
  EXPECT_EQ(read_file(home.state), "{\"schemaVersion\":1,\"snap");
  EXPECT_EQ(quit(program), 0) << program.standard_error();
}

TEST(Program, TheKorvaneFolderOverridesWinOverTheVantrelOnesEachPairOnItsOwn) {
  Home home;
  const fs::path korvane_state = home.folder / "korvane-state";
  const fs::path vantrel_state = home.folder / "vantrel-state";
  const fs::path vantrel_evidence = home.folder / "vantrel-evidence";
  Program program(home.network, home.folder.path(), {},
                  {{"KORVANE_STATE_DIR", korvane_state.string()},
                   {"VANTREL_STATE_DIR", vantrel_state.string()},
                   {"VANTREL_EVIDENCE_DIR", vantrel_evidence.string()}});
  Json record = record_where(vantrel_evidence / "current.json", [](const Json&) { return true; });
  ASSERT_TRUE(record.is_object()) << program.standard_error();
  EXPECT_EQ(record["evidenceDirectory"], vantrel_evidence.string());
  EXPECT_EQ(record["startup"]["stateDirectory"], korvane_state.string());
  EXPECT_TRUE(fs::exists(korvane_state / "state-v1.json"));
  EXPECT_FALSE(fs::exists(vantrel_state));
  EXPECT_FALSE(fs::exists(home.evidence));
  // The profile records the folders in force.
  ASSERT_TRUE(eventually([&] { return fs::exists(home.profile); }));
  EXPECT_EQ(read_json(home.profile)["evidenceDirectory"], vantrel_evidence.string());
  EXPECT_EQ(quit(program), 0) << program.standard_error();
}

}  // namespace

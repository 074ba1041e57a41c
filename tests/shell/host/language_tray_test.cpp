// The interface language through the shell, on the fake backend: the tray is
// relabelled and every window hears the locale event, from the UI thread at
// set-up and from worker threads as the commands do.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "language.h"
#include "shell/host/language_tray.h"
#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"
#include "support/scratch_folder.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

// Expected tray labels by item id, compared whole with the fake tray, so a missing or extra item
// fails as well as a wrong label.
const std::map<std::string, std::string> kEnglish = {
    {"edit", "Edit schedule"}, {"control", "Show controls"}, {"pause", "Pause / resume desktop"}, {"quit", "Quit Korvane"}};
const std::map<std::string, std::string> kChinese = {
    {"edit", "修改日程"}, {"control", "显示控制窗口"}, {"pause", "暂停 / 恢复桌面显示"}, {"quit", "退出 Korvane"}};
// The windows that the set-up leaves open; each must receive the locale event.
const char* const kLabels[] = {"control", "wallpaper-1", "wallpaper-2"};

// A program with the control window, two wallpaper windows and the tray,
// built the way the set-up builds them.
class Program {
 public:
  // With the flag set, the set-up also applies the language found in the data folder, as a start
  // after an earlier choice would.
  explicit Program(bool apply_stored_at_setup = false) {
    ShellConfig config = shell::testing::config_named("language-test");
    config.control_window = shell::testing::window_spec("control");
    ShellHooks hooks;
    hooks.setup = [this, apply_stored_at_setup](Shell& app) -> Result<void> {
      TraySpec tray_spec;
      // The tray starts in Chinese, so a switch to English is visible as a change from kChinese to
      // kEnglish.
      const auto labels = language::tray_labels("zh-CN");
      // Ids and labels are paired by position: label i belongs to kItemIds[i], so both lists must
      // keep the same order.
      for (std::size_t i = 0; i < labels.size(); ++i)
        tray_spec.items.push_back({std::string(language::kItemIds[i]), std::string(labels[i])});
      Tray tray = TRY(app.create_tray(std::move(tray_spec)));
      // The menu state takes its items from the tray just made, and the application takes the menu
      // state, so these three steps cannot change places.
      menu = std::make_unique<language::MenuState>(language::tray_menu_items(tray));
      application = std::make_unique<language::ShellApplication>(app, *menu);
      TRY(app.create_window(shell::testing::window_spec("wallpaper-1", "wallpaper.html")));
      TRY(app.create_window(shell::testing::window_spec("wallpaper-2", "wallpaper.html")));
      // Comes after both wallpaper windows are made; applied earlier, the event would miss them. A
      // missing or unreadable file leaves setup_answer empty and does not fail the set-up.
      if (apply_stored_at_setup) {
        auto stored = language::read(TRY(app.app_data_dir()));
        if (stored.ok() && stored.value()) setup_answer = language::apply(*application, *stored.value(), false);
      }
      return success();
    };
    fake = std::make_unique<fake::FakeShell>(std::move(config), std::move(hooks));
    // Set before start(), because the set-up asks the shell for this folder when it looks for a
    // stored language.
    fake->set_app_data_dir(data.path());
  }

  void start() {
    fake->start();
    // Queued behind the set-up, so the program is complete once it returns.
    ASSERT_TRUE(fake->shell().ui().call([] {}).ok());
  }

  std::vector<std::string> scripts(const std::string& label) const { return fake->window(label)->scripts(); }
  std::string file() const { return read_file(data / std::string(language::kFileName)); }

  ScratchFolder data;
  std::unique_ptr<language::MenuState> menu;
  std::unique_ptr<language::ShellApplication> application;
  // Empty means the set-up never applied a language, which is different from an apply that failed.
  std::optional<Result<std::string>> setup_answer;
  // Last, so its UI thread ends before the state above goes.
  std::unique_ptr<fake::FakeShell> fake;
};

TEST(LanguageInTheShell, TheSetUpAppliesAStoredLanguageOnTheUiThread) {
  Program program(true);
  // Written between construction and start(): the constructor only hands over the hook, and the
  // file is read when the hook runs.
  write_file(program.data / std::string(language::kFileName), R"({"schemaVersion":1,"locale":"en"})");
  program.start();
  ASSERT_TRUE(program.setup_answer.has_value());
  ASSERT_TRUE(program.setup_answer->ok()) << program.setup_answer->error();
  EXPECT_EQ(program.setup_answer->value(), "en");
  EXPECT_EQ(program.fake->tray()->labels(), kEnglish);
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    // One event per window, no more: a repeated event would make the list longer and fail here.
    EXPECT_EQ(program.scripts(label), std::vector<std::string>{language::locale_event_script("en")});
  }
}

// The apply is called from the test's thread, so reaching the tray and windows needs a hop to the
// UI thread; each fake window notes whether it was touched from elsewhere.
TEST(LanguageInTheShell, AnApplyFromAWorkerRelabelsTheTrayAndTellsEveryWindow) {
  Program program;
  program.start();
  EXPECT_EQ(program.fake->tray()->labels(), kChinese);

  auto answer = language::apply(*program.application, "en", true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "en");
  EXPECT_EQ(program.fake->tray()->labels(), kEnglish);
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(program.scripts(label), std::vector<std::string>{language::locale_event_script("en")});
    EXPECT_FALSE(program.fake->window(label)->touched_off_ui_thread());
  }
  EXPECT_EQ(program.file(), R"({"schemaVersion":1,"locale":"en"})");
}

// Pins the order of an apply: file and labels come before the window events, and nothing is rolled
// back when an event fails.
TEST(LanguageInTheShell, AWindowThatCannotRunTheScriptEndsTheApplyWithItsError) {
  Program program;
  program.start();
  program.fake->window("wallpaper-1")->fail("run_script", "The page is gone");

  auto answer = language::apply(*program.application, "en", true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "The page is gone");
  EXPECT_EQ(program.fake->tray()->labels(), kEnglish) << "the labels already set stay";
  EXPECT_EQ(program.file(), R"({"schemaVersion":1,"locale":"en"})") << "the file already written stays";
  EXPECT_TRUE(program.scripts("wallpaper-1").empty());
}

// Relabelling comes before the events, so when it fails no window is told of a language that the
// tray does not show.
TEST(LanguageInTheShell, ATrayThatCannotBeRelabelledEndsTheApplyBeforeAnyEvent) {
  Program program;
  program.start();
  program.fake->tray()->fail_relabel("The tray is gone");

  auto answer = language::apply(*program.application, "en", false);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "The tray is gone");
  EXPECT_EQ(program.fake->tray()->labels(), kChinese);
  for (const char* label : kLabels) EXPECT_TRUE(program.scripts(label).empty()) << label;
}

// Applies from several threads must not interleave: if two of them mixed their steps, windows
// could hear the languages in different orders, or the tray and file could end on different ones.
TEST(LanguageInTheShell, ConcurrentAppliesReachEveryWindowInOneOrder) {
  Program program;
  program.start();
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&program, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Neighbouring threads start on opposite languages and each alternates: thread 0 goes en,
        // zh-CN, en, while thread 1 goes zh-CN, en, zh-CN.
        auto answer = language::apply(*program.application, (t + round) % 2 == 0 ? "en" : "zh-CN", true);
        EXPECT_TRUE(answer.ok()) << answer.error();
      }
    });
  for (auto& thread : threads) thread.join();

  // The control window's list is the reference. With 4 threads of 10 rounds it must hold 40
  // events, so no apply is lost or merged with another.
  const std::vector<std::string> order = program.scripts("control");
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads * kRounds));
  for (const char* label : kLabels) EXPECT_EQ(program.scripts(label), order) << label;
  // Which apply comes last varies from run to run, so the last event decides which labels and
  // which file content to expect.
  const bool english = order.back() == language::locale_event_script("en");
  EXPECT_EQ(program.fake->tray()->labels(), english ? kEnglish : kChinese);
  EXPECT_EQ(program.file(), english ? R"({"schemaVersion":1,"locale":"en"})" : R"({"schemaVersion":1,"locale":"zh-CN"})");
}

}  // namespace

// The page commands in the shell's table, called through the fake shell.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/host/page_commands.h"
#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"
#include "support/command_desktop.h"

namespace {

using namespace korvane;
using json::Json;
using korvane::testing::Desktop;

constexpr const char* kOrigin = "korvane://localhost";

// The command table on a test desktop, with a counter for the tasks its commands start. The
// registered spawner keeps a pointer to this object, so it must outlive any shell that is given
// the table.
struct Program {
  Desktop desktop;
  std::atomic<int> spawned{0};
  shell::CommandTable table;

  Program() {
    commands::register_commands(table, *desktop.app, desktop.relay, [this](std::string name, std::function<void()> task) {
      // Counted before the thread starts, so the number is already right when the command's answer
      // arrives.
      ++spawned;
      commands::spawn_thread(std::move(name), std::move(task));
    });
  }
};

// Checks only that each name is present; a command added to the table does not fail here.
TEST(CommandTable, HoldsTheNineteenCommands) {
  Program program;
  for (const char* name : {"desktop_status", "set_paused", "set_disabled_displays", "set_launch_at_login",
                           "apply_snapshot", "delivery_abort", "delivery_finish", "wallpaper_report",
                           "connection_load", "connection_save", "connection_pending", "connection_clear",
                           "connection_runtime_report", "relay_request", "snapshot_current",
                           "open_schedule_editor", "language_read", "language_initialize", "language_set"})
    EXPECT_TRUE(program.table.contains(name)) << name;
}

// The task count tells the two kinds apart: 0 means the command answered without the spawner, 1
// means it went through it once.
TEST(CommandTable, ReadingCommandsAnswerInsideTheDispatcherAndTheRestOnATaskOfTheirOwn) {
  struct Case {
    const char* name;
    const char* window;
    std::string message;
    std::optional<Json> value;  // none: rejected with `error`
    std::string error;
    int tasks;
  };
  // Json(nullptr) is a successful answer of null, while std::nullopt expects a rejection. A
  // refusal or a decoding error comes from the same place as the command's work: connection_clear
  // is refused with 0 tasks, but set_paused reports its bad argument from a task, so it counts 1.
  const std::vector<Case> cases = {
      {"sync read", "control", R"({"command":"connection_pending","args":{}})", Json(nullptr), "", 0},
      {"sync from any window", "wallpaper-2", R"({"command":"language_read","args":{}})", Json(nullptr), "", 0},
      {"sync refusal", "wallpaper-2", R"({"command":"connection_clear","args":{"id":"x"}})", std::nullopt,
       "Only the bundled control window may change the desktop", 0},
      {"async change", "control", R"({"command":"connection_save","args":{"connection":null}})", Json(nullptr), "",
       1},
      {"async decoding error", "wallpaper-2", R"({"command":"set_paused","args":{"paused":null}})", std::nullopt,
       "invalid args `paused` for command `set_paused`: invalid type: null, expected a boolean", 1},
      {"relay", "control", R"({"command":"relay_request","args":{"method":"GET","path":"/p","token":"t"}})",
       Json{{"status", 200}, {"data", {{"ok", true}}}}, "", 1},
      {"report from the control window", "control",
       R"({"command":"wallpaper_report","args":{"report":[1,1,1,1,null,"idle","09:00",0,false,"t",null]}})",
       std::nullopt, "Only a wallpaper may report its rendered state", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each case, so the counter starts at 0 and no stored connection or language
    // carries over. Declared before the shell, it is also destroyed after it.
    Program program;
    shell::fake::FakeShell fake(shell::testing::config_named("test"), {}, std::move(program.table));
    fake.start();
    // Blocks until the command has answered, whether inside the dispatcher or from its task.
    auto outcome = fake.send_message(c.window, kOrigin, c.message).get();
    if (c.value) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome.value(), *c.value);
    } else {
      ASSERT_FALSE(outcome.ok()) << outcome.value();
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_EQ(program.spawned, c.tasks);
  }
}

}  // namespace

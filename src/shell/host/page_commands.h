#pragma once

// The page commands in the shell's command table. Header only, because it
// needs korvane_shell and korvane_core must not; the program and the shell's
// tests include it.
//
// The six reading commands answer inside the dispatcher on the UI thread;
// every other command blocks on the mutation lock, the UI thread or the
// network, so it runs as a task of its own and answers when it ends.

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "commands.h"
#include "shell/command_table.h"

namespace korvane::commands {

// Starts one command's task. The program's default gives each task its own
// thread, so a slow relay call never holds up a wallpaper report.
using Spawn = std::function<void(std::function<void()>)>;

inline void spawn_thread(std::function<void()> task) { std::thread(std::move(task)).detach(); }

using Command = Result<Json> (*)(App&, const Json&, std::string_view);

// Registers the nineteen commands. `app` must outlive the table and every
// task it started; in the program both live until the process ends.
inline void register_commands(shell::CommandTable& table, App& app, RelayCall relay, Spawn spawn = spawn_thread) {
  auto sync = [&](std::string name, Command command) {
    table.add(std::move(name), [&app, command](const shell::CommandCall& call) -> shell::CommandOutcome {
      return command(app, call.args, call.window);
    });
  };
  auto deferred = [&](std::string name, std::function<Result<Json>(const shell::CommandCall&)> run) {
    table.add_deferred(std::move(name), [spawn, run = std::move(run)](const shell::CommandCall& call,
                                                                      shell::Reply reply) {
      spawn([run, call, reply = std::move(reply)] { reply.complete(run(call)); });
    });
  };
  auto async = [&](std::string name, Command command) {
    deferred(std::move(name), [&app, command](const shell::CommandCall& call) {
      return command(app, call.args, call.window);
    });
  };

  async("desktop_status", desktop_status);
  async("set_paused", set_paused);
  async("set_disabled_displays", set_disabled_displays);
  async("set_launch_at_login", set_launch_at_login);
  async("apply_snapshot", apply_snapshot);
  async("delivery_abort", delivery_abort);
  async("delivery_finish", delivery_finish);
  async("wallpaper_report", wallpaper_report);
  async("connection_load", connection_load);
  async("connection_save", connection_save);
  sync("connection_pending", connection_pending);
  sync("connection_clear", connection_clear);
  sync("connection_runtime_report", connection_runtime_report);
  deferred("relay_request", [relay = std::move(relay)](const shell::CommandCall& call) {
    return relay_request(relay, call.args, call.window);
  });
  sync("snapshot_current", snapshot_current);
  sync("open_schedule_editor", open_schedule_editor);
  table.add("language_read", [&app](const shell::CommandCall& call) -> shell::CommandOutcome {
    return language_read(app, call.args);
  });
  async("language_initialize", language_initialize);
  async("language_set", language_set);
}

}  // namespace korvane::commands

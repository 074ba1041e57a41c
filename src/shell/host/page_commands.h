#pragma once

// The page commands in the shell's command table. Header only, because it
// needs korvane_shell and korvane_core must not; the program and the shell's
// tests include it.
//
// The six reading commands answer inside the dispatcher on the UI thread;
// every other command blocks on the mutation lock, the UI thread or the
// network, so it runs as a task of its own and answers when it ends.

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "commands.h"
#include "shell/command_table.h"

namespace korvane::commands {

// Starts one command's task, named for reports.
using Spawn = std::function<void(std::string name, std::function<void()> task)>;

// A thread each, detached: only for tests whose objects outlive the process.
inline void spawn_thread(std::string, std::function<void()> task) { std::thread(std::move(task)).detach(); }

// What the commands reach, once it exists: null until the program's set-up
// has built it. The shell delivers no command before that, so a null here
// is a programming fault answered with kNotReady.
using AppSource = std::function<App*()>;

inline constexpr const char* kNotReady = "Korvane Desktop is still starting";

using Command = Result<Json> (*)(App&, const Json&, std::string_view);

// Registers the nineteen commands over whatever `app` answers when a
// command arrives. Every task started through `spawn` must end before the
// objects behind `app` go.
inline void register_commands(shell::CommandTable& table, AppSource app, RelayCall relay, Spawn spawn) {
  auto run_on = [app](Command command, const shell::CommandCall& call) -> Result<Json> {
    App* reached = app();
    if (!reached) return fail(kNotReady);
    return command(*reached, call.args, call.window);
  };
  auto sync = [&](std::string name, Command command) {
    table.add(std::move(name), [run_on, command](const shell::CommandCall& call) -> shell::CommandOutcome {
      return run_on(command, call);
    });
  };
  auto deferred = [&](std::string name, std::function<Result<Json>(const shell::CommandCall&)> run) {
    table.add_deferred(name, [spawn, name, run = std::move(run)](const shell::CommandCall& call,
                                                                  shell::Reply reply) {
      spawn("Command " + name, [run, call, reply = std::move(reply)] {
        // The page gets the text of a throw rather than a dropped answer.
        try {
          reply.complete(run(call));
        } catch (const std::exception& e) {
          reply.reject(e.what());
        }
      });
    });
  };
  auto async = [&](std::string name, Command command) {
    deferred(std::move(name), [run_on, command](const shell::CommandCall& call) { return run_on(command, call); });
  };

  // In the order the dispatcher knows them; it answers exact names only.
  async("desktop_status", desktop_status);
  sync("open_schedule_editor", open_schedule_editor);
  async("set_paused", set_paused);
  async("set_disabled_displays", set_disabled_displays);
  async("apply_snapshot", apply_snapshot);
  async("wallpaper_report", wallpaper_report);
  async("delivery_finish", delivery_finish);
  async("delivery_abort", delivery_abort);
  async("connection_load", connection_load);
  async("connection_save", connection_save);
  sync("connection_pending", connection_pending);
  sync("connection_clear", connection_clear);
  sync("snapshot_current", snapshot_current);
  deferred("relay_request", [relay = std::move(relay)](const shell::CommandCall& call) {
    return relay_request(relay, call.args, call.window);
  });
  sync("connection_runtime_report", connection_runtime_report);
  async("set_launch_at_login", set_launch_at_login);
  table.add("language_read", [app](const shell::CommandCall& call) -> shell::CommandOutcome {
    App* reached = app();
    if (!reached) return fail(kNotReady);
    return language_read(*reached, call.args);
  });
  async("language_set", language_set);
  async("language_initialize", language_initialize);
}

// The same over an App that exists already and outlives every task.
inline void register_commands(shell::CommandTable& table, App& app, RelayCall relay, Spawn spawn = spawn_thread) {
  register_commands(table, AppSource([&app] { return &app; }), std::move(relay), std::move(spawn));
}

}  // namespace korvane::commands

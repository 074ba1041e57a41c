#pragma once

// The running program: the set-up step that runs once when the shell's
// event loop is ready, the handlers the shell calls (second launch, links,
// window events, tray items), the command table bound to what the set-up
// builds, and the end of every background task when the loop is over.
//
// The set-up builds the host state, the launch-at-login state and the tray
// menu's state once; the commands, the tray and the monitor thread all reach
// that one copy. The shell delivers no command, tray event, window event or
// hand-over before the set-up has returned, so the command table is fixed
// when the shell is built and bound to these objects only when they exist.
//
// The platform pieces of the program (desktop layer, status sources, login
// entry, relay client) come in a Platform; run() picks them for the system
// the program runs on, and the core's own seams are bound in backends.cpp.
// src/main.cpp only calls run().

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "clock.h"
#include "commands.h"
#include "host.h"
#include "language.h"
#include "platform/startup.h"
#include "shell/host/windows.h"
#include "shell/shell.h"
#include "status.h"
#include "tasks.h"

namespace korvane::lib {

inline constexpr const char* kMissingLoginProfile = "登录启动配置缺失，请从原目录手动打开客户端。";

// What the program entry picks for the platform the program runs on.
struct Platform {
  // The desktop layer over the shell's windows; UI thread only.
  std::function<std::unique_ptr<shell::DesktopLayer>(shell::Shell&)> desktop_layer;
  // The status record's sources over that layer.
  std::function<std::unique_ptr<host::StatusSource>(shell::Shell&, shell::DesktopLayer&, startup::StartupState&,
                                                    startup::Backend&)>
      status_source;
  // The login entry.
  std::unique_ptr<startup::Backend> login;
  // The relay client; its calls give up once `ending` is set.
  std::function<commands::RelayCall(const std::atomic<bool>& ending)> relay;
  // Where the threads' failures go; standard error in the program.
  tasks::Report report = tasks::standard_error();
  Clock* clock = &system_clock();
};

class Program {
 public:
  // `args` are the process's arguments, program path first.
  Program(std::vector<std::string> args, Platform platform);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The handlers to build the shell with; they reach this program, which
  // must outlive the shell.
  shell::ShellHooks hooks();
  // The nineteen page commands, answered once the set-up has built what they
  // need.
  shell::CommandTable commands();

  // After the event loop: refuses new tasks and waits for every command
  // task, pause task and the monitor thread to end. The shell has stopped
  // taking UI jobs by then, so their waits for the UI thread fail at once.
  void end();

  // What the set-up built; null before it ran (and after an early exit, for
  // what it had not built yet).
  host::HostState* state() { return state_.get(); }
  startup::StartupState* startup() { return startup_.get(); }

 private:
  struct Running;

  Result<void> setup(shell::Shell& shell);
  void choose_tray_item(shell::Shell& shell, const std::string& id);
  void receive_link(shell::Shell& shell, const std::string& link);

  std::vector<std::string> args_;
  Platform platform_;
  tasks::TaskGroup tasks_;
  std::unique_ptr<host::HostState> state_;
  std::unique_ptr<startup::StartupState> startup_;
  // Built by the set-up once the tray exists; the commands need all of it.
  std::unique_ptr<Running> running_;
  std::atomic<Running*> commands_ready_{nullptr};
};

// Shows the control window and gives it the keyboard focus; a missing
// window, or a window that refuses either, is left as it is.
void show_control(shell::Shell& shell);

// Builds the application context and the shell around the program, runs it
// and answers the process's exit status.
int run(std::vector<std::string> args);

}  // namespace korvane::lib

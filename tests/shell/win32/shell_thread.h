/*
 * Runs a shell on a second thread and makes its stages visible to the test through promises. The
 * constructor returns once the set-up has succeeded or failed, or the shell ended before it; a
 * test checks started() before it touches shell(), which is null if nothing was built. The shell
 * stays alive after its loop has ended, until the destructor releases the thread.
 */
#pragma once

// A Win32 shell running on a thread of its own, which builds it (so it owns
// the shell's windows), runs its loop, and destroys it when the test ends.

#include <windows.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/win32_shell.h"

namespace korvane::shell::win32::testing {

inline ShellConfig config_for(std::string identifier) {
  ShellConfig config;
  config.identifier = std::move(identifier);
  config.product_name = "Korvane Test";
  config.url_schemes = {"korvane-desktop", "vantrel-desktop"};
  return config;
}

// An identifier no other test process uses.
inline std::string unique_identifier(const char* name) {
  // The process id separates processes running at the same time, the tick count separates calls
  // within one process.
  return std::string("test.korvane.") + name + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(GetTickCount64());
}

class ShellThread {
 public:
  explicit ShellThread(ShellConfig config, ShellHooks hooks = {}, std::vector<std::string> args = {"korvane.exe"},
                       Win32Options options = {}) {
    auto setup = hooks.setup;
    // Wraps the test's own set-up hook so that its outcome reaches the waiting constructor.
    hooks.setup = [this, setup](Shell& shell) -> Result<void> {
      setup_ran_ = true;
      if (auto ready = setup ? setup(shell) : success(); !ready) {
        started_.set_value(fail(ready.error()));
        return ready;
      }
      started_.set_value(success());
      return success();
    };
    thread_ = std::thread([this, config = std::move(config), hooks = std::move(hooks), args = std::move(args),
                           options = std::move(options)]() mutable {
      auto built = build(std::move(config), std::move(hooks), CommandTable{}, std::move(args), std::move(options));
      // A null shell without an error means that another instance took the arguments over.
      if (!built || !built.value()) {
        started_.set_value(built ? fail("handed over") : fail(built.error()));
        finished_.set_value(-1);
        return;
      }
      shell_ = std::move(built).value();
      const int status = shell_->run();
      // Only when the hook never ran: a promise can be set once, and a second set_value would
      // throw.
      if (!setup_ran_) started_.set_value(fail("The shell ended before its set-up, with " + std::to_string(status)));
      finished_.set_value(status);
      release_.get_future().wait();
      shell_.reset();  // its windows belong to this thread
    });
    start_result_ = started_.get_future().get();
  }

  ~ShellThread() {
    if (!stopped_ && shell_) shell_->exit(0);
    // Must come before join(), since the thread waits for it before it destroys the shell.
    release_.set_value();
    thread_.join();
  }

  const Result<void>& started() const { return start_result_; }
  Shell& shell() { return *shell_; }

  // Ends the loop with `code`; answers run()'s status.
  int stop(int code = 0) {
    stopped_ = true;
    shell_->exit(code);
    // The future gives its value once, so stop() can be called only once.
    return finished_future_.get();
  }

 private:
  std::promise<Result<void>> started_;
  std::promise<int> finished_;
  // Members are initialised in the order of declaration, so this has to stand after finished_.
  std::future<int> finished_future_ = finished_.get_future();
  std::promise<void> release_;
  Result<void> start_result_ = success();
  std::unique_ptr<Shell> shell_;
  bool stopped_ = false;
  bool setup_ran_ = false;
  std::thread thread_;
};

}  // namespace korvane::shell::win32::testing

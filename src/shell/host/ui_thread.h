#pragma once

// The host state's door to the UI thread, opened on the shell's executor.

#include <functional>
#include <utility>

#include "host.h"
#include "shell/ui_executor.h"

namespace korvane::shell {

class HostUiThread final : public host::UiThread {
 public:
  explicit HostUiThread(UiExecutor& ui) : ui_(ui) {}

  Result<void> post(std::function<void()> task) override {
    if (!ui_.post(std::move(task))) return fail(kUiStopped);
    return success();
  }
  bool is_current() const override { return ui_.on_ui_thread(); }

 private:
  UiExecutor& ui_;
};

}  // namespace korvane::shell

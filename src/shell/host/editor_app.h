#pragma once

// The editor launcher wired to the shell: the shell's URL opener and its
// control window. Header only, because it needs korvane_shell and
// korvane_core must not; the program and the shell's tests include it.

#include <memory>
#include <string>
#include <utility>

#include "app_config.h"
#include "editor.h"
#include "host.h"
#include "shell/shell.h"

namespace korvane::editor {

class ShellWindow final : public Window {
 public:
  explicit ShellWindow(shell::Window window) : window_(std::move(window)) {}
  Result<void> show() override { return window_.show(); }
  Result<void> focus() override { return window_.focus(); }
  Result<void> run_script(const std::string& script) override { return window_.run_script(script); }

 private:
  shell::Window window_;
};

class ShellApplication final : public Application {
 public:
  ShellApplication(shell::Shell& shell, host::HostState& state) : shell_(shell), state_(state) {}

  host::HostState& state() override { return state_; }
  Result<void> open_url(const std::string& url) override { return shell_.open_url(url); }
  std::unique_ptr<Window> control_window() override {
    std::optional<shell::Window> window = shell_.window(config::control_window_label);
    if (!window) return nullptr;
    return std::make_unique<ShellWindow>(std::move(*window));
  }

 private:
  shell::Shell& shell_;
  host::HostState& state_;
};

}  // namespace korvane::editor

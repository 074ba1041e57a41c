#pragma once

// The language module wired to the shell: tray items relabelled through the
// shell's tray handle, the locale event run in the shell's windows. Header
// only, because it needs korvane_shell and korvane_core must not; the program
// and the shell's tests include it.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "language.h"
#include "shell/shell.h"

namespace korvane::language {

class TrayMenuItem final : public MenuItem {
 public:
  TrayMenuItem(shell::Tray tray, std::string id) : tray_(std::move(tray)), id_(std::move(id)) {}
  Result<void> set_text(const std::string& text) override { return tray_.set_label(id_, text); }

 private:
  shell::Tray tray_;
  std::string id_;
};

// The items of a tray built with the kItemIds, for MenuState.
inline std::array<std::shared_ptr<MenuItem>, 4> tray_menu_items(const shell::Tray& tray) {
  std::array<std::shared_ptr<MenuItem>, 4> items;
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i] = std::make_shared<TrayMenuItem>(tray, std::string(kItemIds[i]));
  return items;
}

class ShellApplication final : public Application {
 public:
  ShellApplication(shell::Shell& shell, MenuState& menu) : shell_(shell), menu_(menu) {}

  MenuState& menu_state() override { return menu_; }
  Result<std::filesystem::path> data_folder() override { return shell_.app_data_dir(); }
  Result<void> run_in_every_window(const std::string& script) override {
    for (const shell::Window& window : shell_.windows()) TRY(window.run_script(script));
    return success();
  }

 private:
  shell::Shell& shell_;
  MenuState& menu_;
};

}  // namespace korvane::language

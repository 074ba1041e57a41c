#pragma once

// A shell without a display for host tests: a real UI thread with its job
// queue, and windows and a tray that record what they were asked to do and
// can be told to fail.

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace korvane::shell::fake {

class FakeWindow final : public WindowBackend {
 public:
  FakeWindow(WindowSpec spec, BackendEvents* events, std::shared_ptr<UiExecutor> ui);

  // Test side; any thread.
  const WindowSpec& spec() const { return spec_; }
  std::vector<std::string> scripts() const;
  bool visible() const;
  bool ignores_cursor() const;
  // Every later call of `operation` ("show", "hide", "focus", "is_visible",
  // "destroy", "run_script", "set_ignore_cursor_events", "native_handle",
  // "geometry", "set_geometry", "scale_factor") fails with `message`.
  void fail(const std::string& operation, const std::string& message);
  void heal(const std::string& operation);
  // True when any window call ran on a thread other than the UI thread.
  bool touched_off_ui_thread() const;
  // The page's web process ends: a window that reloads its page counts one
  // more load, any other keeps an ended page until load_page().
  void end_page();
  void load_page();
  int page_loads() const;

  // WindowBackend, UI thread.
  const std::string& label() const override { return spec_.label; }
  bool alive() const override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<bool> is_visible() override;
  Result<void> destroy() override;
  Result<void> run_script(const std::string& script) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<std::uintptr_t> native_handle() override;
  Result<Rect> geometry() override;
  Result<void> set_geometry(const Rect& rect) override;
  Result<double> scale_factor() override;
  bool page_ended() const override;

 private:
  Result<void> enter(const char* operation);

  WindowSpec spec_;
  BackendEvents* events_;
  std::shared_ptr<UiExecutor> ui_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool visible_ = false;
  bool ignores_cursor_ = false;
  bool off_thread_ = false;
  bool page_ended_ = false;
  int page_loads_ = 1;
  Rect geometry_;
  std::vector<std::string> scripts_;
  std::map<std::string, std::string> failures_;
};

class FakeTray final : public TrayBackend {
 public:
  explicit FakeTray(TraySpec spec) : spec_(std::move(spec)) {}
  const TraySpec& spec() const { return spec_; }
  std::map<std::string, std::string> labels() const;
  void fail_relabel(std::string message);

  Result<void> set_label(const std::string& id, const std::string& label) override;
  Result<std::string> label(const std::string& id) override;

 private:
  TraySpec spec_;
  mutable std::mutex mutex_;
  std::optional<std::string> relabel_failure_;
};

class FakeShell {
 public:
  FakeShell(ShellConfig config, ShellHooks hooks = {}, CommandTable commands = {},
            std::vector<std::string> args = {"korvane-desktop"});
  ~FakeShell();

  Shell& shell() { return *shell_; }

  // Starts the UI thread, which runs the shell: control window, set-up hook,
  // then the loop.
  void start();
  // Ends the loop unless the shell already ended, then answers its status.
  int stop();
  // Waits until the shell ends by itself and answers its status.
  int wait();

  // Simulated page, user and system events; each is carried to the UI thread.
  std::future<CommandOutcome> call(const std::string& label, const std::string& origin,
                                   const std::string& command, json::Json args);
  std::future<CommandOutcome> send_message(const std::string& label, const std::string& origin, std::string text);
  void request_close(const std::string& label);
  void hand_over(std::vector<std::string> args, std::string cwd);
  void choose_tray_item(const std::string& id);

  // Recorded state.
  std::shared_ptr<FakeWindow> window(const std::string& label) const;
  std::shared_ptr<FakeTray> tray() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::vector<std::string>> scheme_registrations() const;
  void fail_open_url(std::string message);
  void set_app_data_dir(std::filesystem::path dir);

  struct Backend;

 private:
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<Shell> shell_;
  std::thread ui_thread_;
  std::promise<int> ended_;
  std::shared_future<int> status_;
};

}  // namespace korvane::shell::fake

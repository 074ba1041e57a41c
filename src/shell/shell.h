#pragma once

// The program's own web-view application layer: windows showing pages of the
// app's origin, named-command IPC with the caller's identity taken from the
// native side, a tray icon, a single-instance guard, URL schemes and the URL
// opener. Backends (GTK, fake) plug in below through ShellBackend; this file
// names no toolkit type.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "shell/command_table.h"
#include "shell/ui_executor.h"
#include "shell/window.h"

namespace korvane::shell {

// One answer of the page server.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Serves a request path under the app origin ("/index.html", as requested:
// still percent-encoded).
using PageServer = std::function<PageResponse(std::string_view path)>;
// Whether the page of `origin` in the window `label` may call `command`.
// Pages of any origin but the app's own are refused before it is asked.
using AccessCheck =
    std::function<bool(std::string_view label, std::string_view origin, std::string_view command)>;

struct ShellConfig {
  // Names the per-user folders and the single-instance guard.
  std::string identifier;
  std::string product_name;
  // The app's own origin is scheme "://" host; the scheme is registered with
  // the web view as secure and CORS-enabled.
  std::string scheme = "korvane";
  std::string host = "localhost";
  // Deep-link schemes, registered for the current user on request.
  std::vector<std::string> url_schemes;
  PageServer serve;
  AccessCheck allows;
  // Created hidden while the shell starts, before the set-up hook.
  std::optional<WindowSpec> control_window;
  // The per-user application data folder, absolute, as the set-up resolved
  // it; app_data_dir() answers it and nothing else.
  std::filesystem::path app_data_dir;
  // Where the web view keeps page storage; empty: the per-user data folder.
  std::filesystem::path web_data_dir;
  bool developer_tools = false;

  std::string origin() const { return scheme + "://" + host; }
};

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct TrayItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::string tooltip;
  TrayImage icon;
  std::vector<TrayItem> items;
  // Runs on the UI thread with the chosen item's id.
  std::function<void(const std::string& id)> on_item;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual Result<void> set_label(const std::string& id, const std::string& label) = 0;
  virtual Result<std::string> label(const std::string& id) = 0;
};

// A handle to the tray icon that any thread may use.
class Tray {
 public:
  Tray(std::shared_ptr<TrayBackend> backend, std::shared_ptr<UiExecutor> ui)
      : backend_(std::move(backend)), ui_(std::move(ui)) {}
  Result<void> set_label(std::string id, std::string label) const;
  Result<std::string> label(std::string id) const;

 private:
  std::shared_ptr<TrayBackend> backend_;
  std::shared_ptr<UiExecutor> ui_;
};

enum class WindowEventKind { close_requested, destroyed };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For close_requested: set to keep the window.
  bool prevent_close = false;
};

class Shell;

// All hooks run on the UI thread.
struct ShellHooks {
  // Once, when the loop is ready and the control window exists, before any
  // command, window event or hand-over is delivered. An error ends the
  // program with status 101.
  std::function<Result<void>(Shell&)> setup;
  // A second launch handed over its arguments (program path first) and
  // working folder. Its links have already gone to open_urls.
  std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  // Deep links of a second launch.
  std::function<void(Shell&, const std::vector<std::string>& links)> open_urls;
  std::function<void(Shell&, WindowEvent&)> window_event;
};

// What a backend reports upward; runs on the UI thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  enum class CloseAction { close, keep, hide };
  virtual CloseAction close_requested(const std::string& label) = 0;
  virtual void destroyed(const std::string& label) = 0;
  // A message of the bridge in the main frame of a window's page. `origin` is
  // the page's origin as the web view knows it.
  virtual void page_message(const std::string& label, const std::string& origin, std::string text,
                            Reply::Sink reply) = 0;
  virtual void second_launch(std::vector<std::string> args, std::string cwd) = 0;
};

class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // Called once by Shell before anything else, on the UI thread.
  virtual void attach(BackendEvents& events, std::shared_ptr<UiExecutor> ui) = 0;
  virtual Result<std::shared_ptr<WindowBackend>> create_window(const WindowSpec& spec) = 0;
  virtual Result<std::shared_ptr<TrayBackend>> create_tray(const TraySpec& spec) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> register_url_schemes(const std::vector<std::string>& schemes) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // Runs the event loop until quit(); hand-overs are accepted from its start.
  virtual void run_loop() = 0;
  virtual void quit() = 0;
};

class Shell final : private BackendEvents {
 public:
  // `args` are the process's arguments, program path first.
  Shell(ShellConfig config, ShellHooks hooks, CommandTable commands, std::vector<std::string> args,
        std::unique_ptr<ShellBackend> backend, std::shared_ptr<UiExecutor> ui);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const ShellConfig& config() const { return config_; }
  UiExecutor& ui() { return *ui_; }

  // These may be called from any thread.
  std::optional<Window> window(std::string_view label);
  std::vector<Window> windows();
  Result<Window> create_window(WindowSpec spec);
  Result<Tray> create_tray(TraySpec spec);
  // Opens the address with the system's default handler (never a shell).
  Result<void> open_url(std::string url);
  Result<void> register_url_schemes();
  // The links given at start (one deep link as the only argument), if any.
  const std::vector<std::string>& start_links() const { return start_links_; }
  Result<std::filesystem::path> app_data_dir();
  // Ends the loop; run() then answers `code`.
  void exit(int code);

  // On the thread that built the shell: creates the control window, runs the
  // set-up hook and then the loop. Answers the exit status.
  int run();

 private:
  CloseAction close_requested(const std::string& label) override;
  void destroyed(const std::string& label) override;
  void page_message(const std::string& label, const std::string& origin, std::string text,
                    Reply::Sink reply) override;
  void second_launch(std::vector<std::string> args, std::string cwd) override;
  Result<Window> create_window_on_ui(WindowSpec spec);

  ShellConfig config_;
  ShellHooks hooks_;
  CommandTable commands_;
  std::vector<std::string> start_links_;
  std::unique_ptr<ShellBackend> backend_;
  std::shared_ptr<UiExecutor> ui_;
  // UI thread only.
  std::map<std::string, std::shared_ptr<WindowBackend>, std::less<>> windows_;
  std::map<std::string, bool, std::less<>> close_hides_;
  std::vector<std::shared_ptr<TrayBackend>> trays_;
  std::atomic<int> exit_code_{0};
  bool exit_requested_ = false;  // UI thread only
};

// The deep link among a launch's arguments: exactly one argument after the
// program path, and that a URL of one of `schemes` (schemes compare without
// regard to case). Answers it with its scheme in lower case.
std::vector<std::string> deep_links(const std::vector<std::string>& args,
                                    const std::vector<std::string>& schemes);

}  // namespace korvane::shell

/*
 * Assembles the Windows shell and connects its parts to the system. build first settles which
 * instance runs, then makes the message loop, the UI executor and the backend, and hands them to a
 * Shell. Win32Backend creates windows and trays on request and reports page messages and second
 * launches through the BackendEvents given to attach. Attach must therefore come before
 * create_window and run_loop.
 */
#include "shell/win32/win32_shell.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/app_data.h"
#include "platform/win32/registry.h"
#include "shell/win32/message_loop.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/system_text.h"
#include "shell/win32/top_window.h"
#include "shell/win32/tray.h"
#include "shell/win32/url_schemes.h"

namespace korvane::shell::win32 {
namespace {

namespace fs = std::filesystem;

// Owns the message loop and the instance guard for as long as the shell runs, and keeps copies of
// the configuration values it needs, since build moves the configuration on afterwards.
class Win32Backend final : public ShellBackend {
 public:
  Win32Backend(const ShellConfig& config, std::unique_ptr<MessageLoop> loop, InstanceGuard guard,
               Win32Options options)
      : identifier_(config.identifier),
        product_name_(config.product_name),
        origin_(config.origin()),
        serve_(config.serve),
        developer_tools_(config.developer_tools),
        loop_(std::move(loop)),
        guard_(std::move(guard)),
        options_(std::move(options)) {}

  void attach(BackendEvents& events, std::shared_ptr<UiExecutor> ui) override {
    // Only the address is kept, so the events object must outlive this backend and the page
    // callbacks that use it.
    events_ = &events;
    loop_->attach(std::move(ui));
  }

  Result<std::shared_ptr<WindowBackend>> create_window(const WindowSpec& spec) override {
    WebViewSpec page;
    page.url = origin_ + "/" + spec.page;
    page.developer_tools = developer_tools_;
    page.serve = serve_;
    BackendEvents* events = events_;
    const std::string label = spec.label;
    // Captures the label by value because `spec` is only a reference for the duration of
    // create_window, while messages arrive later.
    page.on_message = [events, label](const std::string& origin, std::string text, Reply::Sink reply) {
      events->page_message(label, origin, std::move(text), std::move(reply));
    };
    auto window = TRY(TopWindow::create(spec, *events_, options_.web_views, std::move(page)));
    return std::shared_ptr<WindowBackend>(std::move(window));
  }

  Result<std::shared_ptr<TrayBackend>> create_tray(const TraySpec& spec) override {
    auto tray = TRY(NotifyTray::create(spec));
    return std::shared_ptr<TrayBackend>(std::move(tray));
  }

  Result<void> open_url(const std::string& url) override { return open_https_url(url); }

  Result<void> register_url_schemes(const std::vector<std::string>& schemes) override {
    auto program = startup::windows::executable_path();
    if (!program) return fail("Could not find this program's path: " + program.error());
    // A registry given in the options takes precedence; the user's own is opened only when there
    // is none.
    std::shared_ptr<startup::windows::Registry> registry = options_.registry;
    if (!registry) registry = startup::windows::user_registry();
    return register_schemes(*registry, program.value(), product_name_, schemes);
  }

  Result<fs::path> app_data_dir() override { return platform::application_data_folder(identifier_); }

  void run_loop() override {
    // The handler is in place before the loop starts, since run occupies this thread until the
    // loop ends.
    guard_.accept([this](Handover handover) {
      events_->second_launch(std::move(handover.args), std::move(handover.cwd));
    });
    loop_->run();
  }

  void quit() override { loop_->quit(); }

 private:
  std::string identifier_;
  std::string product_name_;
  std::string origin_;
  PageServer serve_;
  bool developer_tools_;
  std::unique_ptr<MessageLoop> loop_;
  InstanceGuard guard_;
  Win32Options options_;
  BackendEvents* events_ = nullptr;
};

}  // namespace

std::vector<std::string> process_arguments() {
  int count = 0;
  // The list and its strings form one allocation, so a single LocalFree releases them. If parsing
  // fails, the result is an empty vector without even the program path.
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!list) return args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(list[i]));
  LocalFree(list);
  return args;
}

Result<void> open_https_url(const std::string& url) {
  std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Accepts only printable ASCII without spaces, so control characters and unencoded non-ASCII
  // text are refused.
  const bool plain = std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
  // The scheme alone is not enough: "https:page" has the right one but fails because "://" does
  // not follow it.
  if (scheme != "https" || url.compare(scheme.size(), 3, "://") != 0 || !plain)
    return fail("Only https addresses are opened: " + url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; the value is a status, not a usable handle.
  if (result <= 32) return fail("Could not open " + url + ": ShellExecuteW answered " + std::to_string(result));
  return success();
}

Result<std::unique_ptr<Shell>> build(ShellConfig config, ShellHooks hooks, CommandTable commands,
                                     std::vector<std::string> args, Win32Options options) {
  if (config.identifier.empty()) return fail("The shell needs an application identifier");
  std::error_code ec;
  // Copies the arguments, because `args` is still needed for the Shell if this is the first
  // instance. With the error code overload, an unreadable working folder does not throw.
  Handover mine{args, utf8(fs::current_path(ec).native())};
  // Decided before any window exists: a second launch shows nothing.
  auto guard = TRY(InstanceGuard::claim(config.identifier, mine));
  // An empty guard means another instance has taken over. The null shell is a success, so callers
  // must test the pointer as well as the result.
  if (!guard) return std::unique_ptr<Shell>();

  auto loop = TRY(MessageLoop::create());
  // The waker is taken from the loop before the loop moves into the backend. Likewise, the backend
  // reads `config` before the Shell takes it.
  auto ui = std::make_shared<UiExecutor>(loop->waker());
  auto backend = std::make_unique<Win32Backend>(config, std::move(loop), std::move(*guard), std::move(options));
  return std::make_unique<Shell>(std::move(config), std::move(hooks), std::move(commands), std::move(args),
                                 std::move(backend), std::move(ui));
}

}  // namespace korvane::shell::win32

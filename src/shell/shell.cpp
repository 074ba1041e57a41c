/*
 * Runs the application's life on the UI thread: run() builds the control window, calls the set-up
 * hook and enters the backend's loop, while backend events come back through the private
 * overrides. The window and tray maps have no lock; public methods reach them by handing a closure
 * to the executor, and backend events touch them directly because they already run there. A page
 * message passes the origin check, parsing and the access check, in that order, before it reaches
 * the command table.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "shell/page_command.h"

namespace korvane::shell {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The scheme of an absolute URL (RFC 3986: a letter, then letters, digits,
// "+", "-" or "."), or nothing.
std::optional<std::string> url_scheme(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return text.substr(0, colon);
}

// A URL as a browser hands it over is printable ASCII without blanks.
bool plain_url_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

// The closure holds its own share of the backend and owns its strings, so nothing in it refers
// back to this handle.
Result<void> Tray::set_label(std::string id, std::string label) const {
  return ui_->call([backend = backend_, id = std::move(id), label = std::move(label)] {
    return backend->set_label(id, label);
  });
}

Result<std::string> Tray::label(std::string id) const {
  return ui_->call([backend = backend_, id = std::move(id)] { return backend->label(id); });
}

// `start_links_` reads `config_`, not the moved-from parameter, so `config_` must stay declared
// before it.
Shell::Shell(ShellConfig config, ShellHooks hooks, CommandTable commands, std::vector<std::string> args,
             std::unique_ptr<ShellBackend> backend, std::shared_ptr<UiExecutor> ui)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      commands_(std::move(commands)),
      start_links_(deep_links(args, config_.url_schemes)),
      backend_(std::move(backend)),
      ui_(std::move(ui)) {}

Shell::~Shell() {
  // run() closes the executor on each of its returns, so for a shell that ran this is a second
  // close.
  ui_->close();
  // Windows and trays release their native parts before the backend goes.
  windows_.clear();
  trays_.clear();
}

std::optional<Window> Shell::window(std::string_view label) {
  auto found = ui_->call([this, label = std::string(label)]() -> std::optional<Window> {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return Window(it->second, ui_);
  });
  // A failed executor call and an unknown label both answer nothing; callers cannot tell them
  // apart.
  if (!found) return std::nullopt;
  return std::move(found).value();
}

std::vector<Window> Shell::windows() {
  auto all = ui_->call([this] {
    std::vector<Window> list;
    for (auto& [label, window] : windows_) list.emplace_back(window, ui_);
    return list;
  });
  if (!all) return {};
  return std::move(all).value();
}

Result<Window> Shell::create_window(WindowSpec spec) {
  return ui_->call([this, spec = std::move(spec)]() mutable { return create_window_on_ui(std::move(spec)); });
}

// Must run on the UI thread; run() calls it directly, create_window() through the executor. Both
// maps are written only after the backend succeeds, so a failed creation leaves the label free.
Result<Window> Shell::create_window_on_ui(WindowSpec spec) {
  if (spec.label.empty()) return fail("A window needs a label");
  if (windows_.count(spec.label)) return fail("A window labelled " + spec.label + " already exists");
  auto backend = TRY(backend_->create_window(spec));
  windows_[spec.label] = backend;
  close_hides_[spec.label] = spec.close_hides;
  return Window(backend, ui_);
}

Result<Tray> Shell::create_tray(TraySpec spec) {
  return ui_->call([this, spec = std::move(spec)]() -> Result<Tray> {
    auto backend = TRY(backend_->create_tray(spec));
    // The shell keeps a share, so dropping the returned handle does not release the tray before
    // the shell goes.
    trays_.push_back(backend);
    return Tray(backend, ui_);
  });
}

Result<void> Shell::open_url(std::string url) {
  return ui_->call([this, url = std::move(url)] { return backend_->open_url(url); });
}

Result<void> Shell::register_url_schemes() {
  return ui_->call([this] { return backend_->register_url_schemes(config_.url_schemes); });
}

Result<std::filesystem::path> Shell::app_data_dir() {
  return ui_->call([this] { return backend_->app_data_dir(); });
}

void Shell::exit(int code) {
  exit_code_ = code;
  auto stop = [this] {
    exit_requested_ = true;
    backend_->quit();
  };
  // On the UI thread the stop takes effect at once, which lets a set-up hook that calls exit() set
  // the flag before run() tests it. From elsewhere it is queued, and a refused post is ignored.
  if (ui_->on_ui_thread())
    stop();
  else
    (void)ui_->post(stop);
}

int Shell::run() {
  // Binding comes first: the steps below, and any shell method the set-up hook calls, count on
  // this being the UI thread.
  ui_->bind_to_current_thread();
  backend_->attach(*this, ui_);
  if (config_.control_window) {
    WindowSpec spec = *config_.control_window;
    // Overrides whatever the configuration says, so the window stays hidden until something shows
    // it.
    spec.visible = false;
    if (auto made = create_window_on_ui(std::move(spec)); !made) {
      std::cerr << "Unable to run " << config_.product_name << ": " << made.error() << "\n";
      ui_->close();
      return 101;
    }
  }
  if (hooks_.setup) {
    if (auto ready = hooks_.setup(*this); !ready) {
      std::cerr << ready.error() << "\n";
      ui_->close();
      return 101;
    }
  }
  // If set-up already asked to exit, quit() came before the loop began, so the loop is skipped and
  // the code given to exit() is still returned.
  if (!exit_requested_) backend_->run_loop();
  ui_->close();
  return exit_code_;
}

// The hook's veto outranks the window's own setting: with `close_hides` true, a set
// `prevent_close` gives keep, otherwise hide.
BackendEvents::CloseAction Shell::close_requested(const std::string& label) {
  WindowEvent event{label, WindowEventKind::close_requested};
  if (hooks_.window_event) hooks_.window_event(*this, event);
  if (event.prevent_close) return CloseAction::keep;
  auto hides = close_hides_.find(label);
  if (hides != close_hides_.end() && hides->second) return CloseAction::hide;
  return CloseAction::close;
}

void Shell::destroyed(const std::string& label) {
  // Erased before the hook runs, so a hook that looks the label up finds nothing and may create a
  // new window under it.
  windows_.erase(label);
  close_hides_.erase(label);
  WindowEvent event{label, WindowEventKind::destroyed};
  if (hooks_.window_event) hooks_.window_event(*this, event);
}

void Shell::page_message(const std::string& label, const std::string& origin, std::string text,
                         Reply::Sink reply) {
  // Compared as exact text before anything is parsed; no command name is known yet, so the raw
  // sink answers.
  if (origin != config_.origin()) {
    reply(false, "Pages of " + origin + " cannot call commands");
    return;
  }
  auto message = read_page_command(text);
  text = std::string();  // may be many MiB; the tree holds it now
  if (!message) {
    reply(false, message.error());
    return;
  }
  // Label and origin come from the backend's parameters, never from the message text, so a page
  // cannot name another window as the caller.
  CommandCall call{std::move(message.value().command), std::move(message.value().args), label, origin};
  Reply answer(call.command, ui_, std::move(reply));
  if (config_.allows && !config_.allows(call.window, call.origin, call.command)) {
    answer.reject("Command " + call.command + " is not allowed in window " + call.window + " (origin " +
                  call.origin + ")");
    return;
  }
  commands_.dispatch(call, std::move(answer));
}

void Shell::second_launch(std::vector<std::string> args, std::string cwd) {
  auto links = deep_links(args, config_.url_schemes);
  // Links go first, and the second-instance hook then gets the full arguments, link included, so
  // it should not open them again.
  if (!links.empty() && hooks_.open_urls) hooks_.open_urls(*this, links);
  if (hooks_.second_instance) hooks_.second_instance(*this, args, cwd);
}

std::vector<std::string> deep_links(const std::vector<std::string>& args,
                                    const std::vector<std::string>& schemes) {
  if (args.size() != 2) return {};
  const std::string& link = args[1];
  auto scheme = url_scheme(link);
  if (!scheme || !plain_url_text(link)) return {};
  std::string wanted = lower(*scheme);
  for (const auto& known : schemes)
    if (lower(known) == wanted) return {wanted + link.substr(scheme->size())};
  return {};
}

}  // namespace korvane::shell

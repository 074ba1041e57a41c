#include "lib.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "access.h"
#include "assets.h"
#include "context.h"
#include "editor.h"
#include "monitor.h"
#include "pairing.h"
#include "platform/app_data.h"
#include "platform/linux/relay_http_curl.h"
#include "relay_proxy.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/host/editor_app.h"
#include "shell/host/language_tray.h"
#include "shell/host/page_commands.h"
#include "shell/host/ui_thread.h"
#include "shell/host/x11_desktop_layer.h"
#include "shell/host/x11_status_source.h"
#include "storage.h"
#include "tray.h"
#include "window_sync.h"
#ifdef KORVANE_E2E
#include "e2e_relay.h"
#endif

namespace korvane::lib {
namespace {

namespace fs = std::filesystem;

bool any_login_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return startup::is_login_arg(arg); });
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

shell::TraySpec tray_spec(const shell::Shell& shell) {
  shell::TraySpec tray;
  tray.tooltip = shell.config().product_name;
  tray.icon = shell::TrayImage{tray::kIconSize, tray::kIconSize, tray::icon_rgba()};
  const auto labels = language::tray_labels("zh-CN");
  for (std::size_t i = 0; i < language::kItemIds.size(); ++i)
    tray.items.push_back({std::string(language::kItemIds[i]), std::string(labels[i])});
  return tray;
}

}  // namespace

void show_control(shell::Shell& shell) {
  if (auto control = shell.window(config::control_window_label)) {
    (void)control->show();
    (void)control->focus();
  }
}

// Everything of the running program that exists only once the tray does.
struct Program::Running {
  Running(shell::Shell& shell, host::HostState& state, startup::StartupState& startup, Platform& platform,
          std::array<std::shared_ptr<language::MenuItem>, 4> items, const std::atomic<bool>& ending)
      : menu(std::move(items)),
        desktop(platform.desktop_layer(shell)),
        status(platform.status_source(shell, *desktop, startup, *platform.login)),
        ui(shell.ui()),
        windows(shell, *desktop),
        language(shell, menu),
        editor(shell, state),
        relay(platform.relay(ending)),
        app{state, ui, windows, *status, startup, *platform.login, language, editor},
        wallpapers{state, ui, windows} {}

  language::MenuState menu;
  std::unique_ptr<shell::DesktopLayer> desktop;
  std::unique_ptr<host::StatusSource> status;
  shell::HostUiThread ui;
  shell::HostWallpaperWindows windows;
  language::ShellApplication language;
  editor::ShellApplication editor;
  commands::RelayCall relay;
  commands::App app;
  host::Wallpapers wallpapers;
};

Program::Program(std::vector<std::string> args, Platform platform)
    : args_(std::move(args)), platform_(std::move(platform)), tasks_(platform_.report) {}

Program::~Program() { end(); }

void Program::end() {
  if (state_) state_->end_waits();
  tasks_.end();
}

shell::ShellHooks Program::hooks() {
  shell::ShellHooks hooks;
  hooks.setup = [this](shell::Shell& shell) -> Result<void> {
    // A throw here would unwind the UI thread's loop and abort the process.
    try {
      return setup(shell);
    } catch (const std::exception& e) {
      return fail(std::string("The set-up failed: ") + e.what());
    }
  };
  hooks.second_instance = [](shell::Shell& shell, const std::vector<std::string>& handed, const std::string&) {
    // Any link among the arguments has already gone to open_urls.
    if (!any_login_flag(handed)) show_control(shell);
  };
  hooks.open_urls = [this](shell::Shell& shell, const std::vector<std::string>& links) {
    for (const std::string& link : links) receive_link(shell, link);
  };
  hooks.window_event = [](shell::Shell& shell, shell::WindowEvent& event) {
    // The control window is never closed: it keeps its page, and the tray
    // and pairing links bring it back.
    if (event.kind != shell::WindowEventKind::close_requested || event.label != config::control_window_label) return;
    event.prevent_close = true;
    if (auto control = shell.window(config::control_window_label)) (void)control->hide();
  };
  return hooks;
}

shell::CommandTable Program::commands() {
  shell::CommandTable table;
  commands::register_commands(
      table, [this]() -> commands::App* {
        Running* running = commands_ready_.load(std::memory_order_acquire);
        return running ? &running->app : nullptr;
      },
      [this](std::string_view method, std::string_view path, std::string_view token,
             const std::optional<json::Json>& body) -> Result<connection::RelayAnswer> {
        Running* running = commands_ready_.load(std::memory_order_acquire);
        if (!running) return fail(commands::kNotReady);
        return running->relay(method, path, token, body);
      },
      [this](std::string name, std::function<void()> task) { (void)tasks_.spawn(std::move(name), std::move(task)); });
  return table;
}

void Program::receive_link(shell::Shell& shell, const std::string& link) {
  if (!state_) return;
  connection::receive_link(state_->pending_pairing, link, [&shell] { show_control(shell); });
}

void Program::choose_tray_item(shell::Shell& shell, const std::string& id) {
  Running* running = commands_ready_.load(std::memory_order_acquire);
  if (!running) return;
  if (id == "edit") {
    editor::open_from_tray(running->editor);
  } else if (id == "control") {
    show_control(shell);
  } else if (id == "pause") {
    (void)tasks_.spawn("Pause task", [running, report = platform_.report] { tray::pause_task(running->wallpapers, report); });
  } else if (id == "quit") {
    // Nothing is saved, confirmed or rolled back: an open delivery is undone
    // by the next start from its recovery copy.
    shell.exit(0);
  }
}

Result<void> Program::setup(shell::Shell& shell) {
  // 1. The folder of the profile, the language file and the default state.
  const fs::path app_data = TRY(shell.app_data_dir());
  // 2, 3. How the program was started, and where the state may be kept instead.
  const bool login_launch = any_login_flag(args_);
  const startup::FolderOverrides overrides = startup::folder_overrides_from_environment();

  // 4. The profile; one that cannot be resolved leaves the built-in folders
  // in force and launch at login off, and blocks every change until fixed.
  std::optional<std::string> problem;
  startup::Profile profile;
  bool profile_existed = true;
  if (auto resolved = startup::resolve(app_data, overrides.state, overrides.evidence)) {
    profile = resolved.value().profile;
    profile_existed = resolved.value().existed;
  } else {
    problem = resolved.error();
    profile = startup::fallback_profile(app_data);
  }
  // 5. A login entry without its profile: the program was moved or its
  // folder lost, and nothing may be written in the wrong place.
  if (login_launch && !profile_existed) problem = kMissingLoginProfile;
  const fs::path state_file = profile.state_directory / startup::kStateFileName;
  // 6. The saved schedule must be readable where the profile says it is.
  if (!problem) {
    problem = startup::restore_issue(profile, profile_existed, [](const fs::path& file) -> Result<void> {
      TRY(storage::read_saved(file));
      return success();
    });
  }
  // 7.
  const bool first_start = !profile_existed && !problem && !file_exists(state_file);

  // 8, 9. The host state; on a first start no wallpaper window is made until
  // the control page has said which language the sample should speak.
  state_ = host::HostState::load(profile.evidence_directory, state_file, *platform_.clock);
  if (first_start) state_->defer_initial_locale();
  // 10. The first state file, the built-in sample in practice.
  if (!problem && !file_exists(state_file)) {
    if (Result<void> written = storage::write_saved(state_file, state_->saved()); !written) problem = written.error();
  }
  // 11. A start-up problem pauses the wallpaper for this run only.
  if (problem) state_->hold_startup_problem(*problem);

  // 12, 13. Launch at login: a normal start brings the login entry in line.
  startup_ = std::make_unique<startup::StartupState>(app_data / startup::kProfileFileName, profile, problem,
                                                     login_launch, problem.has_value());
  if (!login_launch && !problem) {
    if (auto wanted = startup::requested_on_launch(profile.enabled, profile_existed, *platform_.login))
      (void)startup_->set(wanted.value(), *platform_.login);
    else
      startup_->record_issue(wanted.error());
  }
  // 14-16. A login launch with launch at login switched off ends here.
  if (login_launch && !startup_->profile().enabled && !problem) {
    shell.exit(0);
    return success();
  }

  // 17. The control window, unless a login launch went well.
  if (!login_launch || problem) {
    if (auto control = shell.window(config::control_window_label)) TRY(control->show());
  }
  // 18-20. The link schemes, and the link this start was given; later links
  // come through open_urls.
  TRY(shell.register_url_schemes());
  for (const std::string& link : shell.start_links()) receive_link(shell, link);

  // 21. The tray. Its handler reaches the program through the shell's UI
  // thread only, so it finds everything below built.
  shell::TraySpec spec = tray_spec(shell);
  spec.on_item = [this, &shell](const std::string& id) {
    try {
      choose_tray_item(shell, id);
    } catch (const std::exception& e) {
      platform_.report("Tray item " + id + " failed: " + e.what());
    }
  };
  shell::Tray tray = TRY(shell.create_tray(std::move(spec)));
  running_ = std::make_unique<Running>(shell, *state_, *startup_, platform_,
                                       language::tray_menu_items(tray), tasks_.ending_flag());
  commands_ready_.store(running_.get(), std::memory_order_release);

  // 22. The monitor thread, for the life of the program.
  Running* running = running_.get();
  if (Result<void> started = tasks_.spawn("Monitor thread", [this, running] {
        host::run_monitor(running->wallpapers, *running->status, platform_.report,
                          [this](std::chrono::milliseconds wait) { return tasks_.wait_for(wait); });
      });
      !started)
    return fail("Could not start the monitor thread: " + started.error());

  // 23. The stored language relabels the tray and tells the pages; a
  // damaged file just leaves the Chinese labels.
  if (auto stored = language::read(app_data); stored && stored.value())
    (void)language::apply(running->language, *stored.value(), false);
  return success();
}

namespace {

// Pages are served from the context's asset table under the context's policy.
shell::PageServer page_server(const ApplicationContext& context) {
  return [&context](std::string_view request_path) -> shell::PageResponse {
    assets::Response page = assets::serve(context.assets, context.config.security.csp, request_path);
    return {page.status, std::move(page.content_type), std::move(page.body), std::move(page.headers)};
  };
}

// Whether the page in a window (whose web view has the same label) may call
// a command, by the context's access list.
shell::AccessCheck access_check(const ApplicationContext& context) {
  return [&context](std::string_view window_label, std::string_view origin, std::string_view command) {
    return context.access.decide(command, {window_label, window_label, origin}).allowed();
  };
}

shell::WindowSpec control_window(const config::ControlWindowSpec& declared) {
  shell::WindowSpec spec;
  spec.label = declared.label;
  spec.page = declared.page;
  spec.title = declared.title;
  spec.size = {declared.width, declared.height};
  if (declared.min_width > 0 && declared.min_height > 0) spec.min_size = shell::Size{declared.min_width, declared.min_height};
  spec.visible = declared.visible;
  spec.focused = declared.focus;
  spec.focusable = declared.focusable;
  spec.decorations = declared.decorations;
  spec.resizable = declared.resizable;
  spec.skip_taskbar = declared.skip_taskbar;
  // Closing the control window only hides it; the program ends from the tray.
  spec.close_hides = true;
  // The delivery loop ticks every 2 s while the window is hidden.
  spec.throttle_when_hidden = declared.background_throttling != config::BackgroundThrottling::disabled;
  return spec;
}

// The relay client: libcurl to the relay origin the program was built with.
// The end-to-end tests' build talks to their relay simulator instead.
commands::RelayCall curl_relay(const std::atomic<bool>& ending) {
  return [&ending](std::string_view method, std::string_view path, std::string_view token,
                   const std::optional<json::Json>& body) {
    connection::CurlClientOptions options;
    options.abandon = &ending;
    std::optional<std::string_view> origin = connection::relay_origin_setting();
#ifdef KORVANE_E2E
    const e2e::RelaySimulator& simulator = e2e::relay_simulator();
    if (simulator.origin) origin = *simulator.origin;
    if (simulator.trusted) options.trusted_certificates = simulator.trusted;
#endif
    connection::RelayRoute route{origin, [options](const connection::HttpClientSettings& settings) {
                                   return connection::make_curl_client(settings, options);
                                 }};
    return connection::request_through(route, method, path, token, body);
  };
}

// The Linux program: GTK windows on X11, XDG autostart, libcurl.
Platform linux_platform() {
  Platform platform;
  platform.desktop_layer = [](shell::Shell& shell) -> std::unique_ptr<shell::DesktopLayer> {
    return std::make_unique<shell::X11DesktopLayer>(shell, std::string(config::control_window_label));
  };
  platform.status_source = [](shell::Shell& shell, shell::DesktopLayer&, startup::StartupState& startup,
                              startup::Backend& login) -> std::unique_ptr<host::StatusSource> {
    return std::make_unique<shell::X11StatusSource>(
        shell, [&startup, &login](bool control_visible) { return startup.status(login, control_visible); },
        std::string(config::control_window_label));
  };
  platform.login = std::make_unique<startup::SystemBackend>();
  platform.relay = curl_relay;
  return platform;
}

}  // namespace

int run(std::vector<std::string> args) {
  const ApplicationContext context = run::inner(assets::PageAssetTable::embedded());

  shell::ShellConfig config;
  config.identifier = context.config.identifier;
  config.product_name = context.config.product_name;
  config.url_schemes = context.config.deep_link_schemes;
  config.scheme = std::string(config::app_scheme);
  config.host = std::string(config::app_host);
  config.serve = page_server(context);
  config.allows = access_check(context);
#ifndef NDEBUG
  config.developer_tools = true;
#endif
  config.control_window = control_window(context.config.control_window());
  auto data_folder = platform::application_data_folder(config.identifier);
  if (!data_folder) {
    std::cerr << "Unable to run " << context.config.product_name << ": " << data_folder.error() << "\n";
    return 101;
  }
  config.app_data_dir = std::move(data_folder.value());

  // Built before the shell and gone after it: the shell's handlers reach it
  // until the shell's last window is destroyed.
  Program program(args, linux_platform());
  auto built = shell::gtk::build(std::move(config), program.hooks(), program.commands(), args);
  if (!built) {
    std::cerr << "Unable to run " << context.config.product_name << ": " << built.error() << "\n";
    return 101;
  }
  if (!built.value()) return 0;  // handed over to the running instance
  const int status = built.value()->run();
  // The loop is over and the shell takes no more UI jobs: every task ends
  // before the shell and the program's state go.
  program.end();
  return status;
}

}  // namespace korvane::lib

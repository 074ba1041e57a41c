#include "lib.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "access.h"
#include "app_config.h"
#include "assets.h"
#include "context.h"
#include "language.h"
#include "platform/startup.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace korvane::lib {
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

bool any_login_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return startup::is_login_arg(arg); });
}

// The product's initial letter, opaque black on transparent, 32 x 32.
shell::TrayImage tray_icon() {
  shell::TrayImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  auto set = [&](int row, int column) {
    std::size_t at = (static_cast<std::size_t>(row) * 32 + static_cast<std::size_t>(column)) * 4 + 3;
    image.rgba[at] = 255;
  };
  for (int row = 5; row <= 26; ++row) {
    for (int column = 6; column <= 9; ++column) set(row, column);
    int reach = row <= 15 ? 15 - row : row - 16;  // distance from the letter's waist
    for (int column = 10 + reach; column <= 13 + reach && column <= 25; ++column) set(row, column);
  }
  return image;
}

void show_controls(shell::Shell& app) {
  if (auto control = app.window(config::control_window_label)) {
    (void)control->show();
    (void)control->focus();
  }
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

  shell::ShellHooks hooks;
  hooks.setup = [args](shell::Shell& app) -> Result<void> {
    if (!any_login_flag(args)) {
      if (auto window = app.window(config::control_window_label)) TRY(window->show());
    }
    TRY(app.register_url_schemes());
    shell::TraySpec tray;
    tray.tooltip = app.config().product_name;
    tray.icon = tray_icon();
    const auto labels = language::tray_labels("zh-CN");
    for (std::size_t i = 0; i < language::kItemIds.size(); ++i)
      tray.items.push_back({std::string(language::kItemIds[i]), std::string(labels[i])});
    tray.on_item = [&app](const std::string& id) {
      if (id == "control") show_controls(app);
      if (id == "quit") app.exit(0);
    };
    TRY(app.create_tray(std::move(tray)));
    return success();
  };
  hooks.second_instance = [](shell::Shell& app, const std::vector<std::string>& handed, const std::string&) {
    if (!any_login_flag(handed)) show_controls(app);
  };

  auto built = shell::gtk::build(std::move(config), std::move(hooks), shell::CommandTable{}, args);
  if (!built) {
    std::cerr << "Unable to run Korvane Desktop: " << built.error() << "\n";
    return 101;
  }
  if (!built.value()) return 0;  // handed over to the running instance
  return built.value()->run();
}

}  // namespace korvane::lib

// Program entry: a single-instance tray program showing the control window.
//
// Temporary wiring until the application context and the host land: the
// pages are served from the page build on disk (pages/dist, or
// $KORVANE_PAGES_DIR), every page of the app's own origin may call every
// command, and there are no commands yet.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'";

fs::path pages_dir() {
  if (const char* dir = std::getenv("KORVANE_PAGES_DIR")) return dir;
  return fs::path(KORVANE_SOURCE_DIR) / "pages" / "dist";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

shell::PageResponse serve_from_disk(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  fs::path relative = fs::path(path).relative_path();
  for (const auto& part : relative)
    if (part == "..") return {404, "text/plain", "Not found", {}};
  std::ifstream file(pages_dir() / relative, std::ios::binary);
  if (!file) return {404, "text/plain", "Not found", {}};
  std::ostringstream body;
  body << file.rdbuf();
  auto extension = relative.extension().string();
  shell::PageResponse page{200, "application/octet-stream", body.str(), {}};
  if (extension == ".html") {
    page.content_type = "text/html";
    page.headers.emplace_back("Content-Security-Policy", kPolicy);
  } else if (extension == ".css") {
    page.content_type = "text/css";
  } else if (extension == ".js") {
    page.content_type = "text/javascript";
  }
  return page;
}

bool is_login_flag(const std::string& arg) { return arg == "--korvane-login" || arg == "--vantrel-login"; }

bool any_login_flag(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (is_login_flag(arg)) return true;
  return false;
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
  if (auto control = app.window("control")) {
    (void)control->show();
    (void)control->focus();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  shell::ShellConfig config;
  config.identifier = "com.vantrel.desktop.prototype";
  config.product_name = "Korvane Desktop";
  config.url_schemes = {"korvane-desktop", "vantrel-desktop"};
  config.serve = serve_from_disk;
#ifndef NDEBUG
  config.developer_tools = true;
#endif
  shell::WindowSpec control;
  control.label = "control";
  control.page = "index.html";
  control.title = "Korvane Desktop";
  control.size = {760, 750};
  control.min_size = shell::Size{620, 580};
  control.close_hides = true;
  control.throttle_when_hidden = false;
  config.control_window = control;

  shell::ShellHooks hooks;
  hooks.setup = [args](shell::Shell& app) -> Result<void> {
    if (!any_login_flag(args)) {
      if (auto window = app.window("control")) TRY(window->show());
    }
    TRY(app.register_url_schemes());
    shell::TraySpec tray;
    tray.tooltip = app.config().product_name;
    tray.icon = tray_icon();
    tray.items = {{"edit", "修改日程"}, {"control", "显示控制窗口"}, {"pause", "暂停 / 恢复桌面显示"}, {"quit", "退出 Korvane"}};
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

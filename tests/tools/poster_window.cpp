// Shows the wallpaper page in real WebKitGTK windows for the page tests, which
// drive it over standard input and output, one JSON object a line. The page
// comes from the program's own embedded assets under its own origin and
// policy, with the snapshot globals the host sets at window creation, and
// its scene reports arrive through the program's command bridge.
//
// Requests (each with an "id" echoed in its answer):
//   {"op":"open","width":W,"height":H,"language":"en","snapshot":{...},"generation":1,"script":"..."}
//       opens a window; "script" runs before the page's own scripts. Answers {"window":label}.
//   {"op":"resize","window":label,"width":W,"height":H}
//   {"op":"eval","window":label,"expression":"..."}   answers {"value":...} once the
//       expression's promise settles, or {"error":text}
//   {"op":"close","window":label}
// The device scale is the display's: run with GDK_SCALE=2 for pixel ratio 2.
// The program ends at the end of its input.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "assets.h"
#include "json.h"
#include "page_script.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "window_sync.h"

namespace {

using namespace korvane;
using json::Json;

std::mutex output_mutex;

void answer(const Json& message) {
  std::lock_guard lock(output_mutex);
  std::string line = json::dump_compact(message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void answer_error(const Json& id, const std::string& text) { answer(Json{{"id", id}, {"error", text}}); }

// What each window's page last told the host, and the language it reads.
struct PageState {
  std::string language;
  Json last_report;
};

std::mutex pages_mutex;
std::map<std::string, PageState> pages;

shell::CommandTable page_commands() {
  shell::CommandTable commands;
  commands.add("language_read", [](const shell::CommandCall& call) -> shell::CommandOutcome {
    std::lock_guard lock(pages_mutex);
    return Json(pages[call.window].language);
  });
  commands.add("wallpaper_report", [](const shell::CommandCall& call) -> shell::CommandOutcome {
    std::lock_guard lock(pages_mutex);
    pages[call.window].last_report = call.args.value("report", Json());
    return Json();
  });
  // The report the host received last, read by the driver's own scripts.
  commands.add("test_last_report", [](const shell::CommandCall& call) -> shell::CommandOutcome {
    std::lock_guard lock(pages_mutex);
    return pages[call.window].last_report;
  });
  commands.add("test_result", [](const shell::CommandCall& call) -> shell::CommandOutcome {
    Json message{{"id", call.args.value("id", Json())}};
    if (call.args.contains("error"))
      message["error"] = call.args["error"];
    else
      message["value"] = call.args.value("value", Json());
    answer(message);
    return Json();
  });
  return commands;
}

// Runs `expression` and hands its settled value to test_result.
std::string evaluation(const Json& id, const std::string& expression) {
  const std::string key = page_script::json_literal(id);
  return "Promise.resolve().then(() => (" + expression + "\n)).then("
         "(value) => window.__KORVANE_IPC__.invoke('test_result', { id: " + key + ", value: value === undefined ? null : value }),"
         "(error) => window.__KORVANE_IPC__.invoke('test_result', { id: " + key + ", error: String((error && error.stack) || error) }));";
}

void serve_requests(shell::Shell& app) {
  int serial = 0;
  std::map<std::string, shell::Window> windows;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json request;
    try {
      request = Json::parse(line);
    } catch (const std::exception& error) {
      answer_error(Json(), std::string("not JSON: ") + error.what());
      continue;
    }
    const Json id = request.value("id", Json());
    const std::string op = request.value("op", "");
    const std::string label = request.value("window", "");
    auto found = windows.find(label);
    if (op != "open" && found == windows.end()) {
      answer_error(id, "no window " + label);
      continue;
    }
    if (op == "open") {
      shell::WindowSpec spec;
      spec.label = "wallpaper-" + std::to_string(++serial);
      spec.page = "wallpaper.html";
      spec.title = "Korvane Wallpaper";
      spec.size = {request.value("width", 1920), request.value("height", 1080)};
      spec.position = shell::Rect{0, 0, 0, 0};
      spec.decorations = false;
      spec.resizable = true;
      spec.skip_taskbar = true;
      spec.focused = false;
      spec.throttle_when_hidden = false;
      // Shown at once: animation frames run only in a mapped window.
      spec.visible = true;
      spec.init_script = host::creation_script(request.value("snapshot", Json()), request.value("generation", 1)) + "\n" +
                         request.value("script", "");
      {
        std::lock_guard lock(pages_mutex);
        pages[spec.label].language = request.value("language", "zh-CN");
      }
      auto window = app.create_window(spec);
      if (!window.ok()) {
        answer_error(id, window.error());
        continue;
      }
      windows.emplace(spec.label, window.value());
      answer(Json{{"id", id}, {"window", spec.label}});
    } else if (op == "resize") {
      auto resized = found->second.set_geometry({0, 0, request.value("width", 0), request.value("height", 0)});
      if (!resized.ok())
        answer_error(id, resized.error());
      else
        answer(Json{{"id", id}, {"value", nullptr}});
    } else if (op == "eval") {
      auto ran = found->second.run_script(evaluation(id, request.value("expression", "null")));
      if (!ran.ok()) answer_error(id, ran.error());
    } else if (op == "close") {
      (void)found->second.destroy();
      windows.erase(found);
      answer(Json{{"id", id}, {"value", nullptr}});
    } else {
      answer_error(id, "unknown op " + op);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  shell::ShellConfig config;
  config.identifier = "test.korvane.poster-window." + std::to_string(::getpid());
  config.product_name = "Korvane Test";
  config.serve = [table = assets::PageAssetTable::embedded(),
                  csp = korvane::config::build_static_config().security.csp](std::string_view path) -> shell::PageResponse {
    assets::Response page = assets::serve(table, csp, path);
    return {page.status, std::move(page.content_type), std::move(page.body), std::move(page.headers)};
  };
  config.allows = [](std::string_view, std::string_view, std::string_view) { return true; };
  config.web_data_dir = std::filesystem::temp_directory_path() / config.identifier;

  auto built = shell::gtk::build(config, {}, page_commands(), std::vector<std::string>(argv, argv + argc));
  if (!built.ok() || !built.value()) {
    std::cerr << "poster_window: no shell: " << (built.ok() ? "handed over" : built.error()) << "\n";
    return 1;
  }
  shell::Shell& app = *built.value();
  std::thread driver([&] {
    serve_requests(app);
    app.exit(0);
  });
  int status = app.run();
  driver.join();
  std::error_code ignored;
  std::filesystem::remove_all(config.web_data_dir, ignored);
  return status;
}

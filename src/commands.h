#pragma once

// The nineteen named commands of the two pages. Each takes the call's JSON
// object of camelCase arguments and answers one JSON value or one error text,
// always in the same order: decode the arguments, check the calling window,
// check the argument sizes, and only then touch the host. A call refused in
// one of the first three steps has changed nothing.
//
// The commands keep no state and own no lock; the host operations they call
// serialise their own changes. Which thread runs a command is the caller's
// business: the reading ones (`connection_pending`, `connection_clear`,
// `connection_runtime_report`, `snapshot_current`, `open_schedule_editor`,
// `language_read`) take only short mutexes and may run on the UI thread, every
// other one blocks and belongs on a worker thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "editor.h"
#include "host.h"
#include "json.h"
#include "language.h"
#include "platform/startup.h"
#include "relay_proxy.h"
#include "result.h"
#include "status.h"
#include "storage.h"
#include "window_sync.h"

namespace korvane::commands {

inline constexpr const char* kWallpaperOnly = "Only a wallpaper may report its rendered state";
inline constexpr const char* kInvalidDisplaySelection = "Invalid display selection";
inline constexpr const char* kRuntimeReportTooLong = "连接状态内容过长。";
inline constexpr const char* kLanguageUnreadable = "无法读取语言设置。";

// The display selection's limits are the state file's own (storage.h).
inline constexpr std::size_t kMaxRuntimeErrorBytes = 2048;

// Everything of the running program a command may reach.
struct App {
  host::HostState& state;
  host::UiThread& ui;
  host::WallpaperWindows& windows;
  host::StatusSource& status;
  startup::StartupState& startup;
  startup::Backend& login;
  language::Application& language;
  editor::Application& editor;
};

// The relay call (`connection::request` in the program), a seam so the
// command does not tie the host's core to a platform's HTTP client.
using RelayCall = std::function<Result<connection::RelayAnswer>(
    std::string_view method, std::string_view path, std::string_view token, const std::optional<json::Json>& body)>;

using json::Json;

Result<Json> desktop_status(App& app, const Json& args, std::string_view window);
Result<Json> set_paused(App& app, const Json& args, std::string_view window);
Result<Json> set_disabled_displays(App& app, const Json& args, std::string_view window);
Result<Json> set_launch_at_login(App& app, const Json& args, std::string_view window);
Result<Json> apply_snapshot(App& app, const Json& args, std::string_view window);
Result<Json> delivery_abort(App& app, const Json& args, std::string_view window);
Result<Json> delivery_finish(App& app, const Json& args, std::string_view window);
Result<Json> wallpaper_report(App& app, const Json& args, std::string_view window);
Result<Json> connection_load(App& app, const Json& args, std::string_view window);
Result<Json> connection_save(App& app, const Json& args, std::string_view window);
Result<Json> connection_pending(App& app, const Json& args, std::string_view window);
Result<Json> connection_clear(App& app, const Json& args, std::string_view window);
Result<Json> connection_runtime_report(App& app, const Json& args, std::string_view window);
Result<Json> relay_request(const RelayCall& relay, const Json& args, std::string_view window);
Result<Json> snapshot_current(App& app, const Json& args, std::string_view window);
Result<Json> open_schedule_editor(App& app, const Json& args, std::string_view window);
// Any window may ask.
Result<Json> language_read(App& app, const Json& args);
Result<Json> language_initialize(App& app, const Json& args, std::string_view window);
Result<Json> language_set(App& app, const Json& args, std::string_view window);

}  // namespace korvane::commands

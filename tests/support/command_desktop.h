/*
 * Lets the commands run without real windows, network or login entry. Desktop writes a paired
 * state file, loads the host state from it and joins that state to the fakes in one commands::App.
 * A test sends a command by name through call, and jobs for the UI thread run on the thread that
 * posts them. The fakes keep what a command did in plain fields that a test can read, or set
 * beforehand to steer an answer. picture gathers many of these with the host state, so that the
 * moments before and after a call can be compared.
 */
#pragma once

// A host for command tests: its state file in a scratch folder, a clock of
// the test's own, and every seam of the program faked in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "host.h"
#include "language.h"
#include "storage.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

namespace korvane::testing {

using json::Json;

inline constexpr const char* kDeliveryId = "6F1C2A4E-8D3B-4C5A-9E7F-0A1B2C3D4E5F";
inline constexpr const char* kPairingId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The tests' UI thread is the test's own: every job runs at once.
class InlineUi final : public host::UiThread {
 public:
  // The task has finished before post returns, so a test needs no waiting, and a task that posts
  // another runs it nested inside itself.
  Result<void> post(std::function<void()> task) override {
    task();
    return success();
  }
  bool is_current() const override { return true; }
};

// Windows and desktop in one table: every window is healthy and presented.
class FakeWindows final : public host::WallpaperWindows {
 public:
  Result<void> create(const host::WallpaperWindowSpec& spec) override {
    // labels is a set: creating a label twice leaves one window, and destroying an unknown one
    // still succeeds.
    labels.insert(spec.label);
    return success();
  }
  bool exists(std::string_view label) override { return labels.count(std::string(label)) > 0; }
  Result<void> destroy(std::string_view label) override {
    labels.erase(std::string(label));
    return success();
  }
  Result<void> run_script(std::string_view, const std::string&) override { return success(); }
  Result<std::vector<model::DisplayInfo>> displays() override {
    // A test sets this text to make the query fail; it wins over display_list.
    if (display_failure) return fail(*display_failure);
    return display_list;
  }
  Result<std::string> wallpaper_class() override {
    if (class_failure) return fail(*class_failure);
    return std::string("VantrelWallpaperLayer");
  }
  bool healthy(std::string_view) override { return true; }
  Result<void> attach(std::string_view, const model::DisplayInfo&) override { return success(); }
  Result<bool> is_visible(std::string_view) override { return false; }
  Result<void> reveal(std::string_view) override { return success(); }
  std::optional<std::string> presentation_error(std::string_view) override { return std::nullopt; }

  std::vector<model::DisplayInfo> display_list;
  std::optional<std::string> display_failure;
  std::optional<std::string> class_failure;
  std::set<std::string> labels;
};

// Answers questions about displays and windows from the same FakeWindows the commands act on, so a
// window made or destroyed there shows here. The rest is fixed, apart from login_on.
class FakeSource final : public host::StatusSource {
 public:
  explicit FakeSource(FakeWindows& windows) : windows_(windows) {}
  std::string platform_name() override { return "windows"; }
  std::uint32_t process_id() override { return 4242; }
  Result<std::vector<model::DisplayInfo>> displays() override { return windows_.displays(); }
  bool window_exists(std::string_view label) override { return windows_.exists(label); }
  std::optional<std::string> presentation_error(std::string_view) override { return std::nullopt; }
  Json window_diagnostic(std::string_view) override { return nullptr; }
  Json desktop_diagnostic() override { return nullptr; }
  Json startup_status() override { return {{"enabled", login_on}}; }
  // Separate from FakeLogin::entry_on: enabling or disabling the login entry does not change what
  // startup_status reports.
  bool login_on = true;

 private:
  FakeWindows& windows_;
};

class FakeLogin final : public startup::Backend {
 public:
  Result<bool> registered() override { return entry_on; }
  Result<void> enable() override {
    entry_on = true;
    return success();
  }
  Result<void> disable() override {
    entry_on = false;
    return success();
  }
  // Succeeds with an empty optional, which is not the same answer as false.
  Result<std::optional<bool>> legacy_registered() override { return std::optional<bool>(); }
  Result<void> remove_legacy() override { return success(); }
  bool entry_on = true;
};

class NoItem final : public language::MenuItem {
 public:
  Result<void> set_text(const std::string&) override { return success(); }
};

// Records scripts instead of running them. The menu gets four items that accept a text and drop
// it.
class FakeLanguage final : public language::Application {
 public:
  explicit FakeLanguage(std::filesystem::path folder)
      : folder(std::move(folder)),
        menu({std::make_shared<NoItem>(), std::make_shared<NoItem>(), std::make_shared<NoItem>(),
              std::make_shared<NoItem>()}) {}
  language::MenuState& menu_state() override { return menu; }
  Result<std::filesystem::path> data_folder() override {
    if (!folder_found) return fail("no folder");
    return folder;
  }
  Result<void> run_in_every_window(const std::string& script) override {
    scripts.push_back(script);
    return success();
  }
  std::filesystem::path folder;
  bool folder_found = true;
  language::MenuState menu;
  std::vector<std::string> scripts;
};

class FakeEditor final : public editor::Application {
 public:
  // Only a reference is kept, so the host state must outlive the editor.
  explicit FakeEditor(host::HostState& state) : state_(state) {}
  host::HostState& state() override { return state_; }
  Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    return success();
  }
  std::unique_ptr<editor::Window> control_window() override { return nullptr; }
  std::vector<std::string> opened;

 private:
  host::HostState& state_;
};

inline Json paired_record() {
  return Json::parse(
      R"({"connection":{"id":"c1","origin":"https://example.test"},"keys":{"deviceId":"d1","token":"t"}})");
}

// Only the generation varies. secondsOfDay agrees with clockText: 09:00 is 9 * 3600 = 32400.
inline Json report_json(std::uint64_t generation) {
  return {{"generation", generation}, {"width", 1920.0}, {"height", 1080.0}, {"dpr", 1.0},
          {"activeId", nullptr},      {"phase", "idle"}, {"clockText", "09:00"}, {"secondsOfDay", 32400u},
          {"overflow", false},        {"renderedAt", "2026-12-19T09:00:00.000Z"}, {"error", nullptr}};
}

// A host whose state file is in a scratch folder, on a clock of the test's
// own, with every seam of the program faked.
struct Desktop {
  // Members are built in this order and destroyed in reverse. folder comes first because file,
  // startup and language take paths from it. app refers to editor and editor to state, so each is
  // gone before what it refers to.
  ScratchFolder folder;
  FakeClock clock;
  std::filesystem::path file = folder / "state" / "state-v1.json";
  std::unique_ptr<host::HostState> state;
  InlineUi ui;
  FakeWindows windows;
  FakeSource source{windows};
  FakeLogin login;
  startup::StartupState startup{folder / "startup-profile-v1.json", startup::default_profile(folder.path()),
                                std::nullopt, false, false};
  FakeLanguage language{folder / "app-data"};
  std::unique_ptr<FakeEditor> editor;
  std::unique_ptr<commands::App> app;
  std::vector<std::string> relay_calls;

  Desktop() {
    storage::SavedState saved = storage::default_state();
    saved.connection = paired_record();
    // The file has to be written before load reads it, otherwise the host would not start with the
    // connection.
    EXPECT_TRUE(storage::write_saved(file, saved).ok());
    state = host::HostState::load(folder / "evidence", file, clock);
    editor = std::make_unique<FakeEditor>(*state);
    app = std::make_unique<commands::App>(
        commands::App{*state, ui, windows, source, startup, login, language, *editor});
  }

  // Captures this, so a Desktop has to stay where it was built. Each request is kept as one line
  // of method, path, token and body, with "none" when there is no body, as in "GET /x t none". The
  // answer is 200 whatever is asked.
  commands::RelayCall relay = [this](std::string_view method, std::string_view path, std::string_view token,
                                     const std::optional<Json>& body) -> Result<connection::RelayAnswer> {
    relay_calls.push_back(std::string(method) + " " + std::string(path) + " " + std::string(token) + " " +
                          (body ? body->dump() : "none"));
    return connection::RelayAnswer{200, Json{{"ok", true}}};
  };

  // Any of the nineteen by name, as the dispatcher would reach it.
  Result<Json> call(std::string_view name, const Json& args, std::string_view window = "control") {
    commands::App& a = *app;
    if (name == "desktop_status") return commands::desktop_status(a, args, window);
    if (name == "set_paused") return commands::set_paused(a, args, window);
    if (name == "set_disabled_displays") return commands::set_disabled_displays(a, args, window);
    if (name == "set_launch_at_login") return commands::set_launch_at_login(a, args, window);
    if (name == "apply_snapshot") return commands::apply_snapshot(a, args, window);
    if (name == "delivery_abort") return commands::delivery_abort(a, args, window);
    if (name == "delivery_finish") return commands::delivery_finish(a, args, window);
    if (name == "wallpaper_report") return commands::wallpaper_report(a, args, window);
    if (name == "connection_load") return commands::connection_load(a, args, window);
    if (name == "connection_save") return commands::connection_save(a, args, window);
    if (name == "connection_pending") return commands::connection_pending(a, args, window);
    if (name == "connection_clear") return commands::connection_clear(a, args, window);
    if (name == "connection_runtime_report") return commands::connection_runtime_report(a, args, window);
    // Takes the relay function in place of the app, so what it asks for ends up in relay_calls.
    if (name == "relay_request") return commands::relay_request(relay, args, window);
    if (name == "snapshot_current") return commands::snapshot_current(a, args, window);
    if (name == "open_schedule_editor") return commands::open_schedule_editor(a, args, window);
    // Gets no window argument, so the window given to call makes no difference here.
    if (name == "language_read") return commands::language_read(a, args);
    if (name == "language_initialize") return commands::language_initialize(a, args, window);
    if (name == "language_set") return commands::language_set(a, args, window);
    // A wrong name fails the test as well as returning an error; otherwise a misspelt command
    // could pass for a refusal the test expects.
    ADD_FAILURE() << "no command " << name;
    return fail("no command");
  }

  void hold_pairing() {
    state->pending_pairing.replace(connection::PendingPairing{kPairingId, std::string(43, 'A')});
  }

  // Everything a refused call must leave as it was.
  struct Picture {
    // The raw text of the state file, so a rewrite that changes any byte is noticed.
    std::string file;
    Json snapshot;
    Json connection;
    std::set<std::string> disabled;
    bool paused;
    std::uint64_t generation;
    std::optional<connection::PendingPairing> pairing;
    Json runtime;
    bool login;
    std::vector<std::string> relay_calls;
    std::vector<std::string> opened;
    std::size_t locale_events;
    // Says only whether the file exists; a change of its contents does not show.
    bool language_file;

    // Compares every member, so a field added above takes part without more code here.
    bool operator==(const Picture&) const = default;
  };
  Picture picture() {
    auto inner = state->inner.lock();
    // The values are matched to the fields by position. snapshot and connection are both Json, so
    // swapping them would still compile. The lock is held until the copy is complete, so the
    // fields taken from inner belong to one moment.
    return {read_file(file),         inner->snapshot,
            inner->connection,       inner->disabled,
            inner->paused,           inner->generation,
            state->pending_pairing.current(), state->connection_runtime.copy(),
            login.entry_on,          relay_calls,
            editor->opened,          language.scripts.size(),
            std::filesystem::exists(language.folder / "language-v1.json")};
  }

  // Reads the file afresh instead of the host's memory, so a test sees what was really saved.
  storage::SavedState on_disk() { return storage::read_saved(file).value(); }
};

}  // namespace korvane::testing

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "defaults.h"
#include "host.h"
#include "language.h"
#include "storage.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

using namespace korvane;
using json::Json;
using korvane::testing::FakeClock;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

constexpr const char* kControlOnly = "Only the bundled control window may change the desktop";
constexpr const char* kDeliveryId = "6F1C2A4E-8D3B-4C5A-9E7F-0A1B2C3D4E5F";
constexpr const char* kPairingId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The tests' UI thread is the test's own: every job runs at once.
class InlineUi final : public host::UiThread {
 public:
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
    if (display_failure) return fail(*display_failure);
    return display_list;
  }
  Result<std::string> wallpaper_class() override { return std::string("VantrelWallpaperLayer"); }
  bool healthy(std::string_view) override { return true; }
  Result<void> attach(std::string_view, const model::DisplayInfo&) override { return success(); }
  Result<bool> is_visible(std::string_view) override { return false; }
  Result<void> reveal(std::string_view) override { return success(); }
  std::optional<std::string> presentation_error(std::string_view) override { return std::nullopt; }

  std::vector<model::DisplayInfo> display_list;
  std::optional<std::string> display_failure;
  std::set<std::string> labels;
};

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
  Result<std::optional<bool>> legacy_registered() override { return std::optional<bool>(); }
  Result<void> remove_legacy() override { return success(); }
  bool entry_on = true;
};

class NoItem final : public language::MenuItem {
 public:
  Result<void> set_text(const std::string&) override { return success(); }
};

class FakeLanguage final : public language::Application {
 public:
  explicit FakeLanguage(fs::path folder)
      : folder(std::move(folder)),
        menu({std::make_shared<NoItem>(), std::make_shared<NoItem>(), std::make_shared<NoItem>(),
              std::make_shared<NoItem>()}) {}
  language::MenuState& menu_state() override { return menu; }
  Result<fs::path> data_folder() override {
    if (!folder_found) return fail("no folder");
    return folder;
  }
  Result<void> run_in_every_window(const std::string& script) override {
    scripts.push_back(script);
    return success();
  }
  fs::path folder;
  bool folder_found = true;
  language::MenuState menu;
  std::vector<std::string> scripts;
};

class FakeEditor final : public editor::Application {
 public:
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

Json paired_record() {
  return Json::parse(
      R"({"connection":{"id":"c1","origin":"https://example.test"},"keys":{"deviceId":"d1","token":"t"}})");
}

Json report_json(std::uint64_t generation) {
  return {{"generation", generation}, {"width", 1920.0}, {"height", 1080.0}, {"dpr", 1.0},
          {"activeId", nullptr},      {"phase", "idle"}, {"clockText", "09:00"}, {"secondsOfDay", 32400u},
          {"overflow", false},        {"renderedAt", "2026-12-19T09:00:00.000Z"}, {"error", nullptr}};
}

// A host whose state file is in a scratch folder, on a clock of the test's
// own, with every seam of the program faked.
struct Desktop {
  ScratchFolder folder;
  FakeClock clock;
  fs::path file = folder / "state" / "state-v1.json";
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
    EXPECT_TRUE(storage::write_saved(file, saved).ok());
    state = host::HostState::load(folder / "evidence", file, clock);
    editor = std::make_unique<FakeEditor>(*state);
    app = std::make_unique<commands::App>(
        commands::App{*state, ui, windows, source, startup, login, language, *editor});
  }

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
    if (name == "relay_request") return commands::relay_request(relay, args, window);
    if (name == "snapshot_current") return commands::snapshot_current(a, args, window);
    if (name == "open_schedule_editor") return commands::open_schedule_editor(a, args, window);
    if (name == "language_read") return commands::language_read(a, args);
    if (name == "language_initialize") return commands::language_initialize(a, args, window);
    if (name == "language_set") return commands::language_set(a, args, window);
    ADD_FAILURE() << "no command " << name;
    return fail("no command");
  }

  void hold_pairing() {
    *state->pending_pairing.lock() = connection::PendingPairing{kPairingId, std::string(43, 'A')};
  }

  // Everything a refused call must leave as it was.
  struct Picture {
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
    bool language_file;

    bool operator==(const Picture&) const = default;
  };
  Picture picture() {
    auto inner = state->inner.lock();
    return {read_file(file),         inner->snapshot,
            inner->connection,       inner->disabled,
            inner->paused,           inner->generation,
            state->pending_pairing.copy(), state->connection_runtime.copy(),
            login.entry_on,          relay_calls,
            editor->opened,          language.scripts.size(),
            fs::exists(language.folder / "language-v1.json")};
  }

  storage::SavedState on_disk() { return storage::read_saved(file).value(); }
};

std::string snapshot_text(const char* locale = "zh-CN") { return defaults::snapshot(locale).dump(); }

std::string invalid(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
std::string missing(const char* key, const char* command) {
  return invalid(key, command, std::string("command ") + command + " missing required key " + key);
}

// Valid arguments for every command, so each failure below comes from the
// one argument a case spoils.
Json valid_args(std::string_view command) {
  if (command == "set_paused") return {{"paused", true}};
  if (command == "set_disabled_displays") return {{"disabled", Json::array({"a"})}};
  if (command == "set_launch_at_login") return {{"enabled", false}};
  if (command == "apply_snapshot") return {{"json", snapshot_text()}};
  if (command == "delivery_abort") return {{"id", kDeliveryId}};
  if (command == "delivery_finish") return {{"id", kDeliveryId}, {"generation", 1}, {"connection", nullptr}};
  if (command == "wallpaper_report") return {{"report", report_json(1)}};
  if (command == "connection_save") return {{"connection", paired_record()}};
  if (command == "connection_clear") return {{"id", kPairingId}};
  if (command == "connection_runtime_report") return {{"cryptoReady", true}, {"error", "x"}};
  if (command == "relay_request") return {{"method", "GET"}, {"path", "/v1/x"}, {"token", "t"}};
  if (command == "language_initialize" || command == "language_set") return {{"locale", "en"}};
  return Json::object();
}

TEST(Commands, ArgumentDecodingFailsFirstWhicheverWindowCalls) {
  struct Case {
    const char* command;
    Json args;  // replaces valid_args(command) where set; a null member is removed
    std::string expected;
  };
  const Json drop;  // null: the key is removed
  Json bad_report = report_json(1);
  bad_report.erase("phase");
  const std::vector<Case> cases = {
      {"set_paused", {{"paused", drop}}, missing("paused", "set_paused")},
      {"set_paused", {{"paused", "true"}}, invalid("paused", "set_paused", "invalid type: a string, expected a boolean")},
      {"set_disabled_displays", {{"disabled", drop}}, missing("disabled", "set_disabled_displays")},
      {"set_disabled_displays", {{"disabled", Json::array({"a", 3})}},
       invalid("disabled", "set_disabled_displays", "invalid type: an integer, expected a string")},
      {"set_disabled_displays", {{"disabled", "a"}},
       invalid("disabled", "set_disabled_displays", "invalid type: a string, expected an array of strings")},
      {"set_launch_at_login", {{"enabled", 1}},
       invalid("enabled", "set_launch_at_login", "invalid type: an integer, expected a boolean")},
      {"apply_snapshot", {{"json", drop}}, missing("json", "apply_snapshot")},
      {"apply_snapshot", {{"json", snapshot_text()}, {"resume", "yes"}},
       invalid("resume", "apply_snapshot", "invalid type: a string, expected a boolean")},
      {"delivery_abort", {{"id", drop}}, missing("id", "delivery_abort")},
      {"delivery_finish", {{"generation", -1}},
       invalid("generation", "delivery_finish",
               "invalid type: a negative integer, expected an unsigned 64-bit integer")},
      {"delivery_finish", {{"generation", 1.5}},
       invalid("generation", "delivery_finish",
               "invalid type: a floating-point number, expected an unsigned 64-bit integer")},
      {"delivery_finish", {{"connection", drop}}, missing("connection", "delivery_finish")},
      {"wallpaper_report", {{"report", drop}}, missing("report", "wallpaper_report")},
      {"connection_save", {{"connection", drop}}, missing("connection", "connection_save")},
      {"connection_clear", {{"id", drop}}, missing("id", "connection_clear")},
      {"connection_runtime_report", {{"cryptoReady", drop}}, missing("cryptoReady", "connection_runtime_report")},
      {"connection_runtime_report", {{"cryptoReady", true}, {"error", 5}},
       invalid("error", "connection_runtime_report", "invalid type: an integer, expected a string")},
      {"relay_request", {{"path", drop}}, missing("path", "relay_request")},
      {"relay_request", {{"token", drop}}, missing("token", "relay_request")},
      {"language_initialize", {{"locale", drop}}, missing("locale", "language_initialize")},
      {"language_set", {{"locale", true}}, invalid("locale", "language_set", "invalid type: a boolean, expected a string")},
  };
  for (const Case& c : cases) {
    for (const char* window : {"control", "wallpaper-1"}) {
      SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() + " from " + window);
      Desktop desktop;
      Json args = valid_args(c.command);
      for (const auto& [key, value] : c.args.items()) {
        if (value.is_null()) args.erase(key);
        else args[key] = value;
      }
      Desktop::Picture before = desktop.picture();
      Result<Json> answer = desktop.call(c.command, args, window);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.expected);
      EXPECT_TRUE(desktop.picture() == before);
    }
  }

  // A null for a required string, and a report the reader refuses.
  Desktop desktop;
  EXPECT_EQ(desktop.call("connection_clear", {{"id", nullptr}}, "wallpaper-1").error(),
            invalid("id", "connection_clear", "invalid type: null, expected a string"));
  Result<Json> answer = desktop.call("wallpaper_report", {{"report", bad_report}}, "control");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("invalid args `report` for command `wallpaper_report`: ", 0), 0u) << answer.error();
}

TEST(Commands, OnlyTheControlWindowChangesTheDesktop) {
  const std::vector<const char*> control_commands = {
      "desktop_status",    "set_paused",        "set_disabled_displays", "set_launch_at_login",
      "apply_snapshot",    "delivery_abort",    "delivery_finish",       "connection_load",
      "connection_save",   "connection_pending", "connection_clear",     "connection_runtime_report",
      "relay_request",     "snapshot_current",  "open_schedule_editor",  "language_initialize",
      "language_set"};
  for (const char* command : control_commands) {
    for (const char* window : {"wallpaper-1", "Control", "control "}) {
      SCOPED_TRACE(std::string(command) + " from " + window);
      Desktop desktop;
      desktop.hold_pairing();
      Desktop::Picture before = desktop.picture();
      Result<Json> answer = desktop.call(command, valid_args(command), window);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), kControlOnly);
      EXPECT_TRUE(desktop.picture() == before);
    }
  }

  for (const char* window : {"control", "wallpaper", "Wallpaper-1"}) {
    SCOPED_TRACE(window);
    Desktop desktop;
    EXPECT_EQ(desktop.call("wallpaper_report", valid_args("wallpaper_report"), window).error(),
              "Only a wallpaper may report its rendered state");
  }

  // Any window reads the language.
  for (const char* window : {"control", "wallpaper-3"}) {
    Desktop desktop;
    Result<Json> answer = desktop.call("language_read", Json::object(), window);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer.value().is_null());
  }
}

TEST(Commands, DisabledDisplaysAreLimitedInCountAndLength) {
  const std::string longest(512, 'x');
  const std::vector<std::string> full(32, longest);
  std::string too_long;
  for (int i = 0; i < 171; ++i) too_long += "显";  // three bytes each: 513
  struct Case {
    const char* name;
    std::vector<std::string> disabled;
    std::optional<std::set<std::string>> stored;  // none: refused
  };
  std::vector<std::string> full_distinct;
  std::set<std::string> full_set;
  for (int i = 0; i < 32; ++i) {
    std::string id = std::to_string(100 + i) + std::string(509, 'x');
    full_distinct.push_back(id);
    full_set.insert(id);
  }
  std::vector<std::string> too_many = full_distinct;
  too_many.push_back("one more");
  const std::vector<Case> cases = {
      {"32 entries of 512 bytes", full_distinct, full_set},
      {"32 equal entries", full, std::set<std::string>{longest}},
      {"33 entries", too_many, std::nullopt},
      {"an entry of 513 bytes", {"a", too_long}, std::nullopt},
      {"duplicates collapse, in byte order", {"b", "", "a", "b"}, std::set<std::string>{"", "a", "b"}},
      {"none", {}, std::set<std::string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    desktop.state->inner.lock()->disabled = {"earlier"};
    Desktop::Picture before = desktop.picture();
    Result<Json> answer = desktop.call("set_disabled_displays", {{"disabled", c.disabled}});
    if (!c.stored) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "Invalid display selection");
      EXPECT_TRUE(desktop.picture() == before);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(desktop.state->inner.lock()->disabled, *c.stored);
    EXPECT_EQ(desktop.on_disk().disabled, *c.stored);
    EXPECT_EQ(answer.value()["disabled"].size(), c.stored->size()) << "the status record after the change";
  }
}

TEST(Commands, RuntimeReportKeepsAtMost2048BytesOfError) {
  struct Case {
    const char* name;
    Json args;
    std::optional<Json> stored;  // none: refused
  };
  const std::vector<Case> cases = {
      {"2048 bytes", {{"cryptoReady", false}, {"error", std::string(2048, 'e')}},
       Json{{"cryptoReady", false}, {"error", std::string(2048, 'e')}}},
      {"2049 bytes", {{"cryptoReady", false}, {"error", std::string(2049, 'e')}}, std::nullopt},
      {"error null", {{"cryptoReady", true}, {"error", nullptr}}, Json{{"cryptoReady", true}, {"error", nullptr}}},
      {"error missing", {{"cryptoReady", true}}, Json{{"cryptoReady", true}, {"error", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    const Json earlier = {{"cryptoReady", true}, {"error", "earlier"}};
    *desktop.state->connection_runtime.lock() = earlier;
    Result<Json> answer = desktop.call("connection_runtime_report", c.args);
    if (!c.stored) {
      EXPECT_EQ(answer.error(), "连接状态内容过长。");
      EXPECT_EQ(desktop.state->connection_runtime.copy(), earlier);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer.value().is_null());
    EXPECT_EQ(desktop.state->connection_runtime.copy(), *c.stored);
  }
}

TEST(Commands, PreferencesAreStoredThenSynchronisedAndAnswerTheStatus) {
  Desktop desktop;
  model::DisplayInfo screen;
  screen.id = "win-1";
  screen.width = 1920;
  screen.height = 1080;
  screen.primary = true;
  desktop.windows.display_list = {screen};

  Result<Json> paused = desktop.call("set_paused", {{"paused", true}});
  ASSERT_TRUE(paused.ok()) << paused.error();
  EXPECT_EQ(paused.value()["paused"], true);
  EXPECT_TRUE(desktop.on_disk().paused);
  EXPECT_TRUE(desktop.windows.labels.empty()) << "pausing leaves no wallpaper window";

  Result<Json> resumed = desktop.call("set_paused", {{"paused", false}});
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed.value()["paused"], false);
  EXPECT_EQ(desktop.windows.labels.size(), 1u) << "resuming creates the window at once";

  // A failed synchronisation fails the call, but the change stays stored.
  desktop.windows.display_failure = "EnumDisplayMonitors failed";
  Result<Json> failed = desktop.call("set_paused", {{"paused", true}});
  EXPECT_EQ(failed.error(), "EnumDisplayMonitors failed");
  EXPECT_TRUE(desktop.on_disk().paused);
  EXPECT_TRUE(desktop.state->inner.lock()->paused);

  desktop.windows.display_failure.reset();
  Result<Json> status = desktop.call("desktop_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["paused"], true);

  Result<Json> login = desktop.call("set_launch_at_login", {{"enabled", false}});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_FALSE(desktop.login.entry_on);
  EXPECT_TRUE(login.value().is_object()) << "the status record";
  EXPECT_FALSE(desktop.startup.profile().enabled);
}

TEST(Commands, ApplySnapshotStoresTheParsedDocument) {
  Desktop desktop;
  desktop.state->inner.lock()->paused = true;

  // The native check's own message, and nothing stored.
  Desktop::Picture before = desktop.picture();
  EXPECT_EQ(desktop.call("apply_snapshot", {{"json", "{"}}).error(), "Invalid JSON snapshot");
  EXPECT_TRUE(desktop.picture() == before);

  // Spaced text: what is stored is the document, not the text.
  Json document = defaults::snapshot("zh-CN");
  document["config"]["revision"] = 3u;
  Result<Json> answer =
      desktop.call("apply_snapshot", {{"json", document.dump(2)}, {"resume", nullptr}, {"delivery", nullptr}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(desktop.state->inner.lock()->snapshot, document);
  EXPECT_EQ(desktop.on_disk().snapshot, document);
  EXPECT_TRUE(desktop.state->inner.lock()->paused) << "no resume without the flag";
  EXPECT_FALSE(desktop.state->inner.lock()->pending) << "a plain apply";
  EXPECT_EQ(answer.value()["paused"], true);

  Result<Json> resumed = desktop.call("apply_snapshot", {{"json", document.dump()}, {"resume", true}});
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_FALSE(desktop.on_disk().paused);

  // A synchronisation that fails after the apply: its text, the apply kept.
  desktop.windows.display_failure = "no displays";
  Json again = document;
  again["config"]["revision"] = 4u;
  EXPECT_EQ(desktop.call("apply_snapshot", {{"json", again.dump()}}).error(), "no displays");
  EXPECT_EQ(desktop.on_disk().snapshot, again);
}

TEST(Commands, SnapshotCurrentAnswersTheScheduleInForceWhileADeliveryWaits) {
  Desktop desktop;
  const Json before = desktop.state->inner.lock()->snapshot;
  Json delivered = defaults::snapshot("zh-CN");
  delivered["config"]["revision"] = 7u;
  const Json request = {{"id", kDeliveryId},
                        {"digest", std::string(64, 'a')},
                        {"expiresAt", desktop.clock.wall_ms() + 600'000},
                        {"connectionId", "c1"},
                        {"revision", 7u}};
  Result<Json> applied = desktop.call("apply_snapshot", {{"json", delivered.dump()}, {"delivery", request}});
  ASSERT_TRUE(applied.ok()) << applied.error();
  ASSERT_TRUE(desktop.state->inner.lock()->pending);

  Result<Json> current = desktop.call("snapshot_current", Json::object());
  ASSERT_TRUE(current.ok()) << current.error();
  EXPECT_EQ(current.value(), before);
  EXPECT_NE(desktop.state->inner.lock()->snapshot, before) << "the delivery is on show meanwhile";

  // A finish the host refuses answers the host's text unchanged.
  Result<Json> finish =
      desktop.call("delivery_finish", {{"id", "other"}, {"generation", 0}, {"connection", paired_record()}});
  ASSERT_FALSE(finish.ok());
  EXPECT_EQ(finish.error().find("invalid args"), std::string::npos) << "generation 0 is decoded: " << finish.error();
  EXPECT_TRUE(desktop.state->inner.lock()->pending);

  Result<Json> aborted = desktop.call("delivery_abort", {{"id", kDeliveryId}});
  ASSERT_TRUE(aborted.ok()) << aborted.error();
  EXPECT_TRUE(aborted.value().is_object()) << "the status record";
  EXPECT_FALSE(desktop.state->inner.lock()->pending);
  EXPECT_EQ(desktop.call("snapshot_current", Json::object()).value(), before);
}

TEST(Commands, ConnectionRecordAndPairing) {
  Desktop desktop;
  Json record = paired_record();
  record["connection"]["id"] = "c2";
  Result<Json> saved = desktop.call("connection_save", {{"connection", record}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value().is_null());
  EXPECT_EQ(desktop.call("connection_load", Json::object()).value()["connection"]["id"], "c2");
  EXPECT_EQ(desktop.on_disk().connection["connection"]["id"], "c2");

  EXPECT_TRUE(desktop.call("connection_pending", Json::object()).value().is_null());
  EXPECT_TRUE(desktop.call("connection_clear", {{"id", kPairingId}}).value().is_null()) << "nothing held";

  desktop.hold_pairing();
  const Json held = {{"id", kPairingId}, {"claimToken", std::string(43, 'A')}};
  EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held);
  EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held) << "still held";

  std::string upper = kPairingId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& other : {upper, std::string(" ") + kPairingId, std::string()}) {
    SCOPED_TRACE(other);
    Result<Json> cleared = desktop.call("connection_clear", {{"id", other}});
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(cleared.value().is_null());
    EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held);
  }
  EXPECT_TRUE(desktop.call("connection_clear", {{"id", kPairingId}}).value().is_null());
  EXPECT_FALSE(desktop.state->pending_pairing.copy().has_value());
}

TEST(Commands, RelayRequestHandsOverItsArgumentsInOrder) {
  Desktop desktop;
  Result<Json> plain = desktop.call("relay_request", {{"method", "GET"}, {"path", "/v1/x"}, {"token", "t"}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value(), (Json{{"status", 200}, {"data", {{"ok", true}}}}));
  EXPECT_TRUE(desktop.call("relay_request", {{"method", "POST"}, {"path", "/v1/y"}, {"token", "t"}, {"body", nullptr}})
                  .ok());
  EXPECT_TRUE(
      desktop.call("relay_request", {{"method", "POST"}, {"path", "/v1/y"}, {"token", "t"}, {"body", {{"a", 1}}}})
          .ok());
  EXPECT_EQ(desktop.relay_calls,
            (std::vector<std::string>{"GET /v1/x t none", "POST /v1/y t none", R"(POST /v1/y t {"a":1})"}));
}

TEST(Commands, EditorAndWallpaperReports) {
  Desktop desktop;
  // The launcher's own refusal of an untrusted site reaches the page unchanged.
  EXPECT_EQ(desktop.call("open_schedule_editor", Json::object()).error(), editor::kUnsupportedSite);
  desktop.state->inner.lock()->connection["connection"]["origin"] = "https://korvane.app";
  Result<Json> opened = desktop.call("open_schedule_editor", Json::object());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened.value().is_null());
  EXPECT_EQ(desktop.editor->opened, std::vector<std::string>{"https://korvane.app/editor/"});

  // A window the host does not know: a report of the current generation is
  // refused by the host, one of another generation is dropped quietly.
  EXPECT_EQ(desktop.call("wallpaper_report", {{"report", report_json(1)}}, "wallpaper-9").error(),
            "Unregistered wallpaper window");
  Result<Json> stale = desktop.call("wallpaper_report", {{"report", report_json(5)}}, "wallpaper-9");
  ASSERT_TRUE(stale.ok()) << stale.error();
  EXPECT_TRUE(stale.value().is_null());

  host::Entry entry;
  entry.label = "wallpaper-1";
  entry.display.id = "win-1";
  entry.created = desktop.clock.monotonic();
  desktop.state->inner.lock()->entries["win-1"] = entry;
  Result<Json> taken = desktop.call("wallpaper_report", {{"report", report_json(1)}}, "wallpaper-1");
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_TRUE(taken.value().is_null());
  EXPECT_TRUE(desktop.state->inner.lock()->entries["win-1"].report.has_value());
}

TEST(Commands, LanguageCommands) {
  Desktop desktop;
  const fs::path language_file = desktop.language.folder / "language-v1.json";

  Result<Json> set = desktop.call("language_set", {{"locale", "zh-CN"}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set.value(), "zh-CN");
  EXPECT_EQ(desktop.call("language_read", Json::object(), "wallpaper-2").value(), "zh-CN");

  const std::string stored = read_file(language_file);
  Result<Json> initial = desktop.call("language_initialize", {{"locale", "en"}});
  ASSERT_TRUE(initial.ok()) << initial.error();
  EXPECT_EQ(initial.value(), "zh-CN") << "the stored choice wins";
  EXPECT_EQ(read_file(language_file), stored);

  for (const char* command : {"language_set", "language_initialize"}) {
    SCOPED_TRACE(command);
    Desktop::Picture before = desktop.picture();
    Result<Json> refused = desktop.call(command, {{"locale", "fr"}});
    EXPECT_EQ(refused.error(), "不支持的界面语言。");
    EXPECT_TRUE(desktop.picture() == before);
    EXPECT_EQ(read_file(language_file), stored);
  }

  Result<Json> english = desktop.call("language_set", {{"locale", "en"}});
  ASSERT_TRUE(english.ok()) << english.error();
  EXPECT_EQ(english.value(), "en");
  EXPECT_EQ(desktop.call("language_read", Json::object()).value(), "en");

  desktop.language.folder_found = false;
  EXPECT_EQ(desktop.call("language_read", Json::object()).error(), "无法读取语言设置。");
}

TEST(Commands, LanguageEndsTheFirstStartWait) {
  Desktop desktop;
  desktop.state->defer_initial_locale();
  Result<Json> answer = desktop.call("language_initialize", {{"locale", "zh-CN"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "zh-CN");
  EXPECT_FALSE(desktop.state->initial_locale_waiting());
  EXPECT_FALSE(fs::exists(desktop.language.folder / "language-v1.json")) << "initialising stores nothing";
}

}  // namespace

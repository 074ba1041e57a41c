/*
 * Drives the page commands through a test desktop and compares the answer with the state in
 * memory, the state on disk and the recorded window, relay and editor activity. A call passes
 * three stages, and the tests follow that order: its arguments are decoded, the calling window is
 * checked, and then the command acts. Calls that name no window act as the control window.
 * Refusals are mostly checked by taking a picture of the desktop before the call and comparing it
 * afterwards, so a test must finish its own setup before it takes the picture.
 */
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
#include "support/command_desktop.h"
#include "support/scratch_folder.h"

using namespace korvane;
using json::Json;
using korvane::testing::Desktop;
using korvane::testing::kDeliveryId;
using korvane::testing::kPairingId;
using korvane::testing::paired_record;
using korvane::testing::report_json;
using korvane::testing::read_file;
namespace fs = std::filesystem;

namespace {

// Compared as a whole string, so a change to the wording in the command layer has to be made here
// too.
constexpr const char* kControlOnly = "Only the bundled control window may change the desktop";

std::string snapshot_text(const char* locale = "zh-CN") { return defaults::snapshot(locale).dump(); }

std::string invalid(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
// A missing key is reported through the same wrapper as a wrong type. For "paused" the text
// becomes: invalid args `paused` for command `set_paused`: command set_paused missing required key
// paused.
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
  // The remaining commands, such as desktop_status and connection_load, are called without
  // arguments. A new command with a required argument needs its own line above, or the window
  // tests would meet a decoding error instead of the window refusal.
  return Json::object();
}

TEST(Commands, ArgumentDecodingFailsFirstWhicheverWindowCalls) {
  struct Case {
    const char* command;
    Json args;  // replaces valid_args(command) where set; a null member is removed
    std::string expected;
  };
  const Json drop;  // null: the key is removed
  // A report without its phase is still present and still an object, so it gets past the
  // missing-key check and fails in the report reader.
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
    // The expected text is the same for both windows. From "wallpaper-1" a control-only command
    // would otherwise be refused for its window, and from "control" a wallpaper report would be,
    // so equal texts prove that decoding comes first.
    for (const char* window : {"control", "wallpaper-1"}) {
      SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() + " from " + window);
      Desktop desktop;
      Json args = valid_args(c.command);
      // Lays the spoiled argument over the valid ones. For delivery_finish with generation -1, the
      // id and the null connection stay valid and only the generation can fail. Since a null here
      // erases the key, a case that needs to send a real null cannot be put in the table.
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
  // Sent directly because the table would turn this null into a missing key. A present null gives
  // a type error, not the missing-key text.
  EXPECT_EQ(desktop.call("connection_clear", {{"id", nullptr}}, "wallpaper-1").error(),
            invalid("id", "connection_clear", "invalid type: null, expected a string"));
  Result<Json> answer = desktop.call("wallpaper_report", {{"report", bad_report}}, "control");
  ASSERT_FALSE(answer.ok());
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // text is the report reader's own reason and is left open.
  EXPECT_EQ(answer.error().rfind("invalid args `report` for command `wallpaper_report`: ", 0), 0u) << answer.error();
}

TEST(Commands, OnlyTheControlWindowChangesTheDesktop) {
  // Lists the commands kept to the control window, including ones that only read, such as
  // desktop_status and snapshot_current. A new command of that kind should be added here, as
  // nothing derives the list.
  const std::vector<const char*> control_commands = {
      "desktop_status",    "set_paused",        "set_disabled_displays", "set_launch_at_login",
      "apply_snapshot",    "delivery_abort",    "delivery_finish",       "connection_load",
      "connection_save",   "connection_pending", "connection_clear",     "connection_runtime_report",
      "relay_request",     "snapshot_current",  "open_schedule_editor",  "language_initialize",
      "language_set"};
  for (const char* command : control_commands) {
    // "Control" and "control " differ from the real label by case and by a trailing space, so they
    // show that the label is compared exactly.
    for (const char* window : {"wallpaper-1", "Control", "control "}) {
      SCOPED_TRACE(std::string(command) + " from " + window);
      Desktop desktop;
      // With a pairing held, connection_pending has something to disclose and connection_clear
      // something to remove, so a missing window check would show.
      desktop.hold_pairing();
      Desktop::Picture before = desktop.picture();
      Result<Json> answer = desktop.call(command, valid_args(command), window);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), kControlOnly);
      EXPECT_TRUE(desktop.picture() == before);
    }
  }

  // The control window is refused here too. A wallpaper label needs more than the bare word
  // "wallpaper", and its case matters.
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
    // Null means that no language has been chosen yet; it is an answer, not an error.
    EXPECT_TRUE(answer.value().is_null());
  }
}

TEST(Commands, DisabledDisplaysAreLimitedInCountAndLength) {
  const std::string longest(512, 'x');
  // These 32 entries are all the same string. They reach both limits at once, yet collapse to a
  // single stored entry.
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
    // Three digits from 100 to 131 plus 509 letters make exactly 512 bytes, and the digits keep
    // the 32 entries distinct, so none collapse.
    std::string id = std::to_string(100 + i) + std::string(509, 'x');
    full_distinct.push_back(id);
    full_set.insert(id);
  }
  // The added entry is short, so only the count of 33 can be the reason for the refusal.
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
    // Starting from a known entry lets each case prove something: a refusal must leave "earlier"
    // in place, and an accepted list must replace it instead of adding to it, even when the list
    // is empty.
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
    // The same set is expected in memory, in the file and, by its size, in the answer. For "b",
    // "", "a", "b" that is three entries; the empty string is kept as an entry.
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
  // The limit is inclusive, at 2048 bytes. An error that is missing is stored as an explicit null,
  // so the stored record has both keys either way.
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
    // An earlier report is put in first, so that a refused one can be seen to leave it whole: the
    // text is neither cut to the limit nor cleared.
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
  // One display is needed for the window counts below: without it, resuming would have nothing to
  // create a window for.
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
  // Memory and file must agree after the failure as well, otherwise the next successful write
  // could bring back the old value.
  EXPECT_TRUE(desktop.state->inner.lock()->paused);

  // The failure has to be lifted before the status is read, so that the answer shows the change
  // that was kept from the failed call.
  desktop.windows.display_failure.reset();
  Result<Json> status = desktop.call("desktop_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["paused"], true);

  Result<Json> login = desktop.call("set_launch_at_login", {{"enabled", false}});
  ASSERT_TRUE(login.ok()) << login.error();
  // Both the login entry and the stored startup profile must be off; changing just one would leave
  // the two in disagreement.
  EXPECT_FALSE(desktop.login.entry_on);
  EXPECT_TRUE(login.value().is_object()) << "the status record";
  EXPECT_FALSE(desktop.startup.profile().enabled);
}

TEST(Commands, ApplySnapshotStoresTheParsedDocument) {
  Desktop desktop;
  // Starting paused makes the resume flag visible: the first apply must leave this as it is, and
  // the one with resume set to true must clear it.
  desktop.state->inner.lock()->paused = true;

  // The native check's own message, and nothing stored.
  Desktop::Picture before = desktop.picture();
  // "{" is a valid string argument, so it passes decoding. The refusal comes from the snapshot
  // check and lacks the "invalid args" prefix.
  EXPECT_EQ(desktop.call("apply_snapshot", {{"json", "{"}}).error(), "Invalid JSON snapshot");
  EXPECT_TRUE(desktop.picture() == before);

  // Spaced text: what is stored is the document, not the text.
  Json document = defaults::snapshot("zh-CN");
  document["config"]["revision"] = 3u;
  // The text is indented, and both optional arguments are sent as null, which must count as not
  // given: no resume and no delivery.
  Result<Json> answer =
      desktop.call("apply_snapshot", {{"json", document.dump(2)}, {"resume", nullptr}, {"delivery", nullptr}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(desktop.state->inner.lock()->snapshot, document);
  EXPECT_EQ(desktop.on_disk().snapshot, document);
  EXPECT_TRUE(desktop.state->inner.lock()->paused) << "no resume without the flag";
  EXPECT_FALSE(desktop.state->inner.lock()->pending) << "a plain apply";
  EXPECT_EQ(answer.value()["paused"], true);

  // The same document with the same revision 3 is applied a second time and accepted, so an
  // unchanged revision is no reason to refuse a plain apply.
  Result<Json> resumed = desktop.call("apply_snapshot", {{"json", document.dump()}, {"resume", true}});
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_FALSE(desktop.on_disk().paused);

  // A synchronisation that fails after the apply: its text, the apply kept.
  desktop.windows.display_failure = "no displays";
  // A new revision is needed here. If revision 3 were sent again, the file would already match and
  // the last check would prove nothing.
  Json again = document;
  again["config"]["revision"] = 4u;
  EXPECT_EQ(desktop.call("apply_snapshot", {{"json", again.dump()}}).error(), "no displays");
  EXPECT_EQ(desktop.on_disk().snapshot, again);
}

TEST(Commands, SnapshotCurrentAnswersTheScheduleInForceWhileADeliveryWaits) {
  Desktop desktop;
  // Copied before the delivery arrives; the test compares against this copy at each later stage.
  const Json before = desktop.state->inner.lock()->snapshot;
  Json delivered = defaults::snapshot("zh-CN");
  delivered["config"]["revision"] = 7u;
  // The delivery's revision matches the 7 set in the document. The expiry is taken from the
  // desktop's own clock, 600,000 ms or ten minutes ahead, so the delivery is still valid when it
  // is applied.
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
  // While a delivery is pending, the state's snapshot is the delivered one, so this command must
  // not simply return that field.
  EXPECT_EQ(current.value(), before);
  EXPECT_NE(desktop.state->inner.lock()->snapshot, before) << "the delivery is on show meanwhile";

  // A finish the host refuses answers the host's text unchanged.
  Result<Json> finish =
      desktop.call("delivery_finish", {{"id", "other"}, {"generation", 0}, {"connection", paired_record()}});
  ASSERT_FALSE(finish.ok());
  // Generation 0 is a valid unsigned number and must not be mistaken for a missing one. An error
  // without the "invalid args" prefix shows that the call got past decoding and was refused by the
  // host.
  EXPECT_EQ(finish.error().find("invalid args"), std::string::npos) << "generation 0 is decoded: " << finish.error();
  // The refused finish must not end the delivery, because the abort below still needs it.
  EXPECT_TRUE(desktop.state->inner.lock()->pending);

  Result<Json> aborted = desktop.call("delivery_abort", {{"id", kDeliveryId}});
  ASSERT_TRUE(aborted.ok()) << aborted.error();
  EXPECT_TRUE(aborted.value().is_object()) << "the status record";
  EXPECT_FALSE(desktop.state->inner.lock()->pending);
  // After the abort the schedule in force is still the one from before the delivery, not the
  // delivered revision 7.
  EXPECT_EQ(desktop.call("snapshot_current", Json::object()).value(), before);
}

// The stored keys could not be unsealed at start (the user's data
// protection failing for now, say): the pairing is kept, shown as unusable,
// and only a new pairing replaces it.
TEST(Commands, AConnectionWhoseKeysStaySealedIsKeptAndShownUnusable) {
  Desktop desktop;
  Json stored = paired_record();
  stored["keys"]["token"] = "dpapi:c2VhbGVk";
  stored["keys"]["signingPrivate"] = "dpapi:c2VhbGVk";
  stored["keys"]["encryptionPrivate"] = "dpapi:c2VhbGVk";
  // The record is written into the state file by hand and the state loaded again, since the sealed
  // keys are only met while loading.
  Json file = Json::parse(read_file(desktop.file));
  file["connection"] = stored;
  korvane::testing::write_file(desktop.file, file.dump());
  desktop.state = host::HostState::load(desktop.folder / "evidence", desktop.file, desktop.clock);
  // The app was built on the state that the load has just replaced, so it has to be built again;
  // otherwise the calls below would not reach the newly loaded state.
  desktop.app = std::make_unique<commands::App>(commands::App{*desktop.state, desktop.ui, desktop.windows,
                                                              desktop.source, desktop.startup, desktop.login,
                                                              desktop.language, *desktop.editor});
  // Reads the raw file, so the comparisons see the sealed text exactly as it stands there, not as
  // a loader would present it.
  auto stored_on_disk = [&] { return Json::parse(read_file(desktop.file))["connection"]; };

  // The page sees the record without what it cannot use; the status keeps
  // the website and says why it is unusable.
  Json seen = paired_record();
  seen["keys"].erase("token");
  EXPECT_EQ(desktop.call("connection_load", Json::object()).value(), seen);
  Json status = desktop.call("desktop_status", Json::object()).value();
  EXPECT_EQ(status["connectedOrigin"], "https://example.test");
  EXPECT_EQ(status["errors"], Json::array({host::kConnectionSealed}));

  // Other edits write the sealed text back as it was.
  ASSERT_TRUE(desktop.call("set_paused", {{"paused", true}}).ok());
  // Writing the state after a pause also rewrites the connection. If the record shown to the page
  // were written instead, the sealed keys would be lost for good.
  EXPECT_EQ(stored_on_disk(), stored);

  // The page's replacement of a record it cannot use is refused ...
  Json fresh = Json::parse(R"({"keys":{"deviceId":"d2","token":"t2"},"connection":null,"lastRevision":-1})");
  // The new record is complete enough to hold a token, but nothing in it marks a confirmed
  // pairing, so it must not overwrite keys that may become readable later.
  EXPECT_EQ(desktop.call("connection_save", {{"connection", fresh}}).error(), host::kConnectionSealed);
  EXPECT_EQ(stored_on_disk(), stored);

  // ... a pairing the user confirms replaces it.
  fresh["pendingPair"] = {{"id", kPairingId}};
  ASSERT_TRUE(desktop.call("connection_save", {{"connection", fresh}}).ok());
  EXPECT_EQ(desktop.on_disk().connection, fresh);
  // Once the unusable record is replaced, its error must leave the status without a restart.
  EXPECT_EQ(desktop.call("desktop_status", Json::object()).value()["errors"], Json::array());
}

TEST(Commands, ConnectionRecordAndPairing) {
  Desktop desktop;
  Json record = paired_record();
  // An id other than the one the desktop starts with shows that the load returns the saved record.
  record["connection"]["id"] = "c2";
  Result<Json> saved = desktop.call("connection_save", {{"connection", record}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value().is_null());
  EXPECT_EQ(desktop.call("connection_load", Json::object()).value()["connection"]["id"], "c2");
  EXPECT_EQ(desktop.on_disk().connection["connection"]["id"], "c2");

  EXPECT_TRUE(desktop.call("connection_pending", Json::object()).value().is_null());
  // Clearing is harmless to repeat: with nothing held it still succeeds and answers null.
  EXPECT_TRUE(desktop.call("connection_clear", {{"id", kPairingId}}).value().is_null()) << "nothing held";

  desktop.hold_pairing();
  const Json held = {{"id", kPairingId}, {"claimToken", std::string(43, 'A')}};
  EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held);
  // Reading the held pairing does not use it up, so the page may ask again until it clears it by
  // id.
  EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held) << "still held";

  std::string upper = kPairingId;
  // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
  // values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id must match exactly. Upper case, a leading space and the empty string all answer null
  // like a real clear, so only the second read shows that the pairing is still held.
  for (const std::string& other : {upper, std::string(" ") + kPairingId, std::string()}) {
    SCOPED_TRACE(other);
    Result<Json> cleared = desktop.call("connection_clear", {{"id", other}});
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(cleared.value().is_null());
    EXPECT_EQ(desktop.call("connection_pending", Json::object()).value(), held);
  }
  EXPECT_TRUE(desktop.call("connection_clear", {{"id", kPairingId}}).value().is_null());
  EXPECT_FALSE(desktop.state->pending_pairing.current().has_value());
}

TEST(Commands, RelayRequestHandsOverItsArgumentsInOrder) {
  Desktop desktop;
  Result<Json> plain = desktop.call("relay_request", {{"method", "GET"}, {"path", "/v1/x"}, {"token", "t"}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value(), (Json{{"status", 200}, {"data", {{"ok", true}}}}));
  // A null body counts as no body. The recorded call ends in "none", the same as when the key is
  // left out.
  EXPECT_TRUE(desktop.call("relay_request", {{"method", "POST"}, {"path", "/v1/y"}, {"token", "t"}, {"body", nullptr}})
                  .ok());
  EXPECT_TRUE(
      desktop.call("relay_request", {{"method", "POST"}, {"path", "/v1/y"}, {"token", "t"}, {"body", {{"a", 1}}}})
          .ok());
  // Each entry is the method, path, token and body in the order handed over, so two swapped
  // strings would show up here. The body arrives as JSON, not as a quoted string.
  EXPECT_EQ(desktop.relay_calls,
            (std::vector<std::string>{"GET /v1/x t none", "POST /v1/y t none", R"(POST /v1/y t {"a":1})"}));
}

TEST(Commands, EditorAndWallpaperReports) {
  Desktop desktop;
  // The launcher's own refusal of an untrusted site reaches the page unchanged.
  EXPECT_EQ(desktop.call("open_schedule_editor", Json::object()).error(), editor::kUnsupportedSite);
  // Changes only the origin of the stored connection. The launcher must then accept it and open
  // that origin with "/editor/" added.
  desktop.state->inner.lock()->connection["connection"]["origin"] = "https://korvane.app";
  Result<Json> opened = desktop.call("open_schedule_editor", Json::object());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened.value().is_null());
  EXPECT_EQ(desktop.editor->opened, std::vector<std::string>{"https://korvane.app/editor/"});

  // A window the host does not know: a report of the current generation is
  // refused by the host, one of another generation is dropped quietly.
  EXPECT_EQ(desktop.call("wallpaper_report", {{"report", report_json(1)}}, "wallpaper-9").error(),
            "Unregistered wallpaper window");
  // Generation 5 is not the current one, so the report is dropped before the unknown window
  // matters. A late report is thus no error for the page that sent it.
  Result<Json> stale = desktop.call("wallpaper_report", {{"report", report_json(5)}}, "wallpaper-9");
  ASSERT_TRUE(stale.ok()) << stale.error();
  EXPECT_TRUE(stale.value().is_null());

  // Registers the window by hand. Entries are keyed by display id, "win-1", while the report
  // arrives under the window label "wallpaper-1", so the host has to find the entry by its label.
  host::Entry entry;
  entry.label = "wallpaper-1";
  entry.display.id = "win-1";
  entry.created = desktop.clock.monotonic();
  desktop.state->inner.lock()->entries["win-1"] = entry;
  Result<Json> taken = desktop.call("wallpaper_report", {{"report", report_json(1)}}, "wallpaper-1");
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_TRUE(taken.value().is_null());
  // The null answer is the same as for a dropped report; only the stored report shows that this
  // one was taken.
  EXPECT_TRUE(desktop.state->inner.lock()->entries["win-1"].report.has_value());
}

TEST(Commands, LanguageCommands) {
  Desktop desktop;
  const fs::path language_file = desktop.language.folder / "language-v1.json";

  Result<Json> set = desktop.call("language_set", {{"locale", "zh-CN"}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set.value(), "zh-CN");
  // Read from a wallpaper window to show that the choice made in the control window is shared by
  // all of them.
  EXPECT_EQ(desktop.call("language_read", Json::object(), "wallpaper-2").value(), "zh-CN");

  // The raw text of the file is kept, so the later checks also notice a rewrite that would leave
  // the choice itself unchanged.
  const std::string stored = read_file(language_file);
  Result<Json> initial = desktop.call("language_initialize", {{"locale", "en"}});
  ASSERT_TRUE(initial.ok()) << initial.error();
  EXPECT_EQ(initial.value(), "zh-CN") << "the stored choice wins";
  EXPECT_EQ(read_file(language_file), stored);

  // Both commands refuse an unknown language, even though initialising would have had a stored
  // choice to fall back on.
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

  // With the folder not found, the read must fail. Answering null would look like a first start
  // with no language chosen.
  desktop.language.folder_found = false;
  EXPECT_EQ(desktop.call("language_read", Json::object()).error(), "无法读取语言设置。");
}

TEST(Commands, LanguageEndsTheFirstStartWait) {
  Desktop desktop;
  // Puts the state into the wait for a first language. Initialising must end that wait even though
  // no choice is stored and none is written.
  desktop.state->defer_initial_locale();
  Result<Json> answer = desktop.call("language_initialize", {{"locale", "zh-CN"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "zh-CN");
  EXPECT_FALSE(desktop.state->initial_locale_waiting());
  EXPECT_FALSE(fs::exists(desktop.language.folder / "language-v1.json")) << "initialising stores nothing";
}

}  // namespace

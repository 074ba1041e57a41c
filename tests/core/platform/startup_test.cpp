/*
 * Checks how the client's start at login is recorded and carried out. resolve reads the profile
 * file, or falls back to a default, and lets folder overrides replace what it holds; configure
 * writes the file, switches the login entry through a Backend, reads it back and then removes the
 * older entry. requested_on_launch weighs both entries against the profile, and StartupState keeps
 * the current profile and the last problem for status reports. FakeBackend replaces the system
 * entry and logs its calls, so the tests can check order as well as outcome.
 */
#include "platform/startup.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "path_text.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::startup;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDamaged = "登录启动设置损坏，原文件已保留。请从原目录打开客户端。";
constexpr const char* kInvalidFolders = "登录启动保存路径无效，原文件已保留。";
constexpr const char* kTooLarge = "登录启动设置文件过大，原文件已保留。";
constexpr const char* kNotConfirmed = "系统未确认登录启动设置，请重试。";
constexpr const char* kRefused = "登录启动设置损坏，原文件已保留。";
constexpr const char* kScheduleMissing =
    "找不到上次保存的日程，请将原配置目录恢复到原位置，或从原验收目录打开客户端。";

// Gives the path with its quotes and escapes, so a Windows backslash is doubled. The path must
// have an exact text form.
std::string json_text(const fs::path& p) { return json::Json(exact_utf8(p).value()).dump(); }

// Key order and spacing matter: the tests compare the file that configure writes with this text
// byte for byte.
std::string profile_json(const fs::path& state, const fs::path& evidence, bool enabled) {
  return R"({"schemaVersion":1,"stateDirectory":)" + json_text(state) + R"(,"evidenceDirectory":)" +
         json_text(evidence) + R"(,"enabled":)" + (enabled ? "true" : "false") + "}";
}

// A login entry in memory that notes each call and what the profile file
// held at that moment, and fails the operation it is told to.
class FakeBackend final : public Backend {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> file_at_call;
  fs::path watched;
  // Holds the name of one operation. A value that names none, such as "file", makes no call fail.
  std::string failing;
  bool entry_on = false;
  // When false, enable and disable report success but leave the entry as it was, which a read-back
  // can reveal.
  bool confirms = true;
  // Three answers: no older entry, one that is switched on, and one that is switched off.
  std::optional<bool> legacy;

  Result<bool> registered() override {
    // A failing step returns here, before the entry is read or changed; the other operations do
    // the same.
    TRY(step("registered"));
    return entry_on;
  }
  Result<void> enable() override {
    TRY(step("enable"));
    if (confirms) entry_on = true;
    return success();
  }
  Result<void> disable() override {
    TRY(step("disable"));
    if (confirms) entry_on = false;
    return success();
  }
  Result<std::optional<bool>> legacy_registered() override {
    TRY(step("legacy_registered"));
    return legacy;
  }
  Result<void> remove_legacy() override {
    TRY(step("remove_legacy"));
    legacy.reset();
    return success();
  }

 private:
  Result<void> step(const std::string& name) {
    // Logged before the failure is raised, so a failed operation still appears in the log.
    calls.push_back(name);
    file_at_call.push_back(watched.empty() ? "" : read_file(watched));
    if (failing == name) return fail("injected " + name);
    return success();
  }
};

// The paths are built from folder, which therefore has to be declared first. Only app is created;
// the state and evidence folders stay absent unless a test makes them.
class ProfileFolder : public ::testing::Test {
 protected:
  ScratchFolder folder;
  fs::path app = folder / "app";
  fs::path file = app / std::string(kProfileFileName);
  fs::path state = folder / "state";
  fs::path evidence = folder / "evidence";
  void SetUp() override { fs::create_directories(app); }
};

// --- reading the profile ---------------------------------------------------

struct ResolveCase {
  const char* name;
  friend void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }
  std::string content;
  std::string error;  // empty: accepted
};

// ProfileFolder already is a test class, so the parameter comes from the interface alone;
// TestWithParam would bring in a second test base.
class ResolveProfile : public ProfileFolder, public ::testing::WithParamInterface<ResolveCase> {};

// Blanks after the closing brace are valid JSON, so just the length changes. The size must not be
// below the text's length, as the difference would wrap round.
std::string padded_to(std::string text, std::size_t size) {
  text.append(size - text.size(), ' ');
  return text;
}

std::vector<ResolveCase> resolve_cases() {
  ScratchFolder names;  // only for well-formed absolute paths of this system
  fs::path s = names / "s", e = names / "e";
  std::string good = profile_json(s, e, false);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // Changes the first match. A pattern that is absent makes replace throw, so a case cannot
    // silently test the unchanged text.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // A record of the wrong shape counts as damaged, one of the right shape with unusable values as
  // invalid: 1.0 is no integer and so damaged, 2 is an integer but not an accepted version.
  // 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. A repeated key is
  // refused even though many JSON readers would quietly keep the last one.
  return {
      {"compact", good, ""},
      {"exactly_at_limit", padded_to(good, 16384), ""},
      {"one_byte_past_limit", padded_to(good, 16385), kTooLarge},
      {"further_key", replaced("}", R"(,"extra":1})"), kDamaged},
      {"duplicated_key", replaced("}", R"(,"enabled":true})"), kDamaged},
      {"missing_key", replaced(R"(,"enabled":false)", ""), kDamaged},
      {"enabled_as_text", replaced("false", R"("false")"), kDamaged},
      {"schema_as_float", replaced(":1,", ":1.0,"), kDamaged},
      {"schema_negative", replaced(":1,", ":-1,"), kDamaged},
      {"schema_past_32_bits", replaced(":1,", ":4294967297,"), kDamaged},
      {"folder_with_nul", replaced(R"("stateDirectory":")", R"("stateDirectory":"\u0000)"), kDamaged},
      {"byte_order_mark", "\xEF\xBB\xBF" + good, kDamaged},
      {"array", "[" + good + "]", kDamaged},
      {"empty", "", kDamaged},
      {"schema_2", replaced(":1,", ":2,"), kInvalidFolders},
      {"relative_folder", replaced(json_text(s), R"("relative/state")"), kInvalidFolders},
  };
}

TEST_P(ResolveProfile, AcceptsOnlyAValidRecordWithinTheLimit) {
  write_file(file, GetParam().content);
  auto resolved = resolve(app, std::nullopt, std::nullopt);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_TRUE(resolved.value().existed);
    // The default is true, so false shows that the flag came from the file.
    EXPECT_FALSE(resolved.value().profile.enabled);
  } else {
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), GetParam().error);
  }
  EXPECT_EQ(read_file(file), GetParam().content) << "the profile file is never rewritten by reading it";
}

INSTANTIATE_TEST_SUITE_P(Files, ResolveProfile, ::testing::ValuesIn(resolve_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileFolder, AbsentProfileGivesTheDefaultAndWritesNothing) {
  auto resolved = resolve(app, std::nullopt, std::nullopt);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_FALSE(resolved.value().existed);
  EXPECT_EQ(resolved.value().profile.state_directory, app);
  EXPECT_EQ(resolved.value().profile.evidence_directory, app / "desktop-evidence");
  EXPECT_TRUE(resolved.value().profile.enabled);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ProfileFolder, OverridesReplaceTheRecordedFoldersForThisRun) {
  write_file(file, profile_json(state, evidence, true));
  auto resolved = resolve(app, fs::path("relative") / "state", folder / "other");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // A relative override is completed from the working folder, not from app.
  EXPECT_EQ(resolved.value().profile.state_directory, fs::current_path() / "relative" / "state");
  EXPECT_EQ(resolved.value().profile.evidence_directory, folder / "other");

  // An empty override would otherwise become the working folder and be
  // recorded as the state folder.
  auto empty = resolve(app, fs::path(), fs::path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().profile.state_directory, state);
  EXPECT_EQ(empty.value().profile.evidence_directory, evidence);
}

struct OverrideCase {
  const char* name;
  std::optional<fs::path> current, older, expected;
};

TEST(PickOverride, TheCurrentNameWinsAndEmptyCountsAsUnset) {
  // An empty older path counts as unset too, so two empty paths give no override instead of an
  // empty one.
  const OverrideCase cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"current_only", fs::path("a"), std::nullopt, fs::path("a")},
      {"both", fs::path("a"), fs::path("b"), fs::path("a")},
      {"older_only", std::nullopt, fs::path("b"), fs::path("b")},
      {"current_empty", fs::path(), fs::path("b"), fs::path("b")},
      {"both_empty", fs::path(), fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_override(c.current, c.older), c.expected);
  }
}

// --- writing the profile and the entry --------------------------------------

struct ConfigureCase {
  const char* name;
  friend void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.name; }
  bool enabled;
  std::string failing;  // the backend step that fails; "file" breaks the folder
  bool confirms;
  std::string error;
  std::vector<std::string> calls;
};

class Configure : public ProfileFolder, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(Configure, WritesTheFileThenTheEntryThenReadsBackThenRemovesTheOlderEntry) {
  const auto& c = GetParam();
  FakeBackend backend;
  backend.watched = file;
  backend.confirms = c.confirms;
  backend.failing = c.failing;
  // The entry starts opposite to the wish, so a matching read-back can come only from the change.
  backend.entry_on = !c.enabled;
  backend.legacy = true;
  fs::path target = file;
  if (c.failing == "file") {
    // A plain file cannot serve as a folder, so writing beneath it fails without any need for
    // special access rights.
    write_file(folder / "blocker", "");
    target = folder / "blocker" / std::string(kProfileFileName);
  }
  auto done = configure(target, Profile{1, state, evidence, c.enabled}, backend);
  if (c.failing == "file") {
    // The wording of a failed write is left open; that there is an error is enough, and the list
    // below expects no backend call after it.
    EXPECT_FALSE(done.error().empty());
  } else {
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(backend.calls, c.calls);

  const std::string written = profile_json(state, evidence, c.enabled);
  for (const auto& seen : backend.file_at_call) EXPECT_EQ(seen, written) << "the file is written before the entry";
  if (c.failing != "file") {
    EXPECT_EQ(read_file(file), written);
  }
  // The file case leaves error empty, since its text is not fixed, so failing has to be looked at
  // as well.
  EXPECT_EQ(backend.legacy.has_value(), !(c.error.empty() && c.failing.empty()))
      << "the older entry goes only after a confirmed change";
}

const std::vector<std::string> kEnableSteps = {"enable", "registered", "remove_legacy"};
const std::string kInjectedEnable = "injected enable";

// In not_confirmed the entry starts off, enable reports success without switching it, and
// registered still answers false: the wish for true is not met, so the older entry is left. When
// remove_legacy fails, the file and the new entry are already in place.
INSTANTIATE_TEST_SUITE_P(
    Steps, Configure,
    ::testing::Values(
        ConfigureCase{"enable", true, "", true, "", kEnableSteps},
        ConfigureCase{"disable", false, "", true, "", {"disable", "registered", "remove_legacy"}},
        ConfigureCase{"file_fails", true, "file", true, "", {}},
        ConfigureCase{"entry_fails", true, "enable", true, kInjectedEnable, {"enable"}},
        ConfigureCase{"removal_fails", false, "disable", true, "injected disable", {"disable"}},
        ConfigureCase{"read_back_fails", true, "registered", true, "injected registered", {"enable", "registered"}},
        ConfigureCase{"not_confirmed", true, "", false, kNotConfirmed, {"enable", "registered"}},
        ConfigureCase{"older_entry_fails", true, "remove_legacy", true, "injected remove_legacy", kEnableSteps}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileFolder, ConfigureRefusesAnInvalidProfileOrAPathWithoutTextForm) {
#ifdef _WIN32
  fs::path odd = folder / (std::wstring(L"s") + wchar_t(0xD800));
#else
  fs::path odd = folder / std::string("s\xFF");
#endif
  // A refusal has to come before any backend call. A bare file name is refused because it names no
  // parent folder.
  const struct {
    const char* name;
    Profile profile;
    fs::path target;
    std::string error;
  } cases[] = {
      {"schema_2", Profile{2, state, evidence, true}, file, kInvalidFolders},
      {"relative_folder", Profile{1, "state", evidence, true}, file, kInvalidFolders},
      {"no_parent", Profile{1, state, evidence, true}, fs::path(std::string(kProfileFileName)), "登录启动保存路径无效。"},
      {"folder_without_text", Profile{1, odd, evidence, true}, file, "登录启动保存路径无效。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend backend;
    auto done = configure(c.target, c.profile, backend);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_FALSE(fs::exists(file));
  }
}

// --- the decision at a normal start -------------------------------------------

struct LaunchCase {
  const char* name;
  bool current_on;
  std::optional<bool> legacy;  // what legacy_registered answers
  bool existed;
  bool enabled;
  bool wanted;
};

// A current entry leaves the decision to the profile flag. Without one, an older entry that is on
// does so too, and one that is off gives false. With neither, a profile that existed gives false,
// while a first start takes the flag, which is true in the table.
TEST(RequestedOnLaunch, FollowsTheEntriesOverTheProfile) {
  // legacy_registered answers none whenever the current entry exists, so the
  // "present but switched off" rows reach it and get none.
  const LaunchCase cases[] = {
      {"current_on_keeps_profile_flag", true, std::nullopt, true, false, false},
      {"current_on_keeps_profile_flag_on", true, std::nullopt, false, true, true},
      {"current_off_with_profile_turns_off", false, std::nullopt, true, true, false},
      {"current_off_first_start_takes_profile", false, std::nullopt, false, true, true},
      {"no_entries_with_profile_turns_off", false, std::nullopt, true, true, false},
      {"older_on_takes_profile", false, true, true, true, true},
      {"older_off_turns_off", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend backend;
    backend.entry_on = c.current_on;
    backend.legacy = c.legacy;
    auto wanted = requested_on_launch(c.enabled, c.existed, backend);
    ASSERT_TRUE(wanted.ok()) << wanted.error();
    EXPECT_EQ(wanted.value(), c.wanted);
    EXPECT_EQ(backend.calls.size(), c.current_on ? 1u : 2u) << "the older entry is asked only without a current one";
  }
}

TEST(RequestedOnLaunch, PassesBackendFailuresOn) {
  for (const std::string step : {"registered", "legacy_registered"}) {
    SCOPED_TRACE(step);
    FakeBackend backend;
    backend.failing = step;
    // Without a failure this call would give true, so an error swallowed on the way would show.
    EXPECT_EQ(requested_on_launch(true, false, backend).error(), "injected " + step);
  }
}

// --- the shared state ----------------------------------------------------------

class State : public ProfileFolder {
 protected:
  FakeBackend backend;
  // Two arguments are easily confused: issue is the text shown by status, while startup_issue
  // makes set refuse changes. An empty profile_file stands for the usual file.
  std::unique_ptr<StartupState> make(bool enabled, std::optional<std::string> issue = std::nullopt,
                                     bool startup_issue = false, fs::path profile_file = {}) {
    return std::make_unique<StartupState>(profile_file.empty() ? file : profile_file,
                                          Profile{1, state, evidence, enabled}, std::move(issue), false,
                                          startup_issue);
  }
};

TEST_F(State, ChangeAfterAStartupProblemIsRefusedAndChangesNothing) {
  auto s = make(false, "problem", true);
  EXPECT_EQ(s->set(true, backend).error(), kRefused);
  // Checked before status, which asks the backend itself and would fill the log.
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(s->status(backend, false)["error"], "problem");
  EXPECT_FALSE(s->profile().enabled);
}

TEST_F(State, RegistryFailureKeepsTheWishAndASuccessLaterClearsTheError) {
  auto s = make(false);
  backend.failing = "enable";
  EXPECT_EQ(s->set(true, backend).error(), kInjectedEnable);
  backend.failing.clear();
  json::Json failed = s->status(backend, true);
  EXPECT_EQ(failed["requested"], true) << "the file already holds the wish";
  // The failure came after the file was written, so the wish stands while the entry is still off.
  EXPECT_EQ(failed["enabled"], false);
  EXPECT_EQ(failed["error"], kInjectedEnable);

  ASSERT_TRUE(s->set(true, backend).ok());
  json::Json fixed = s->status(backend, true);
  EXPECT_EQ(fixed["enabled"], true);
  EXPECT_TRUE(fixed["error"].is_null());
}

TEST_F(State, FailureBeforeTheFileIsWrittenKeepsTheOldFlag) {
  write_file(folder / "blocker", "");
  // Here the write itself fails, so neither file nor entry holds the wish, and the flag in memory
  // must stay as it was.
  auto s = make(false, std::nullopt, false, folder / "blocker" / std::string(kProfileFileName));
  EXPECT_FALSE(s->set(true, backend).ok());
  EXPECT_FALSE(s->profile().enabled);
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(State, AChangeRecordsTheFoldersInForce) {
  write_file(file, profile_json(folder / "recorded", evidence, true));
  // The override differs from the folder on record, so the comparison below shows which of the two
  // set writes. An override given for one run thus becomes the recorded folder with the next
  // change.
  auto resolved = resolve(app, state, std::nullopt);
  ASSERT_TRUE(resolved.ok());
  StartupState s(file, resolved.value().profile, std::nullopt, false, false);
  ASSERT_TRUE(s.set(false, backend).ok());
  EXPECT_EQ(read_file(file), profile_json(state, evidence, false));
  EXPECT_EQ(s.profile().state_directory, state);
}

TEST_F(State, StatusShowsTheRegistryErrorUnlessAnIssueIsRecorded) {
  auto s = make(true);
  backend.failing = "registered";
  json::Json status = s->status(backend, false);
  // An entry that could not be read counts as off, and without a recorded issue the failed query
  // supplies the error.
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["error"], "injected registered");

  s->record_issue("earlier problem");
  EXPECT_EQ(s->status(backend, false)["error"], "earlier problem");
}

TEST_F(State, StatusHasItsKeysInSortedOrder) {
  StartupState s(file, Profile{1, state, evidence, true}, std::nullopt, true, false);
  backend.entry_on = true;
  EXPECT_EQ(s.status(backend, true).dump(),
            R"({"controlVisible":true,"enabled":true,"error":null,"launchedAtLogin":true,"profileFile":)" +
                json_text(file) + R"(,"requested":true,"stateDirectory":)" + json_text(state) + "}");
}

// --- restoring the saved schedule and the login flags ---------------------------

TEST_F(ProfileFolder, RestoreIssueNeedsTheStateFileOnlyWhenAProfileExisted) {
  Profile profile{1, state, evidence, true};
  std::vector<fs::path> read;
  auto reader = [&](Result<void> answer) {
    // The answer is copied, as the parameter ends with the call to reader; the list of paths
    // outlives the returned function.
    return [&read, answer](const fs::path& p) {
      read.push_back(p);
      return answer;
    };
  };
  EXPECT_EQ(restore_issue(profile, true, reader(success())), kScheduleMissing);
  EXPECT_TRUE(read.empty());
  // Without an earlier profile the missing file is no issue by itself, and the reader is asked all
  // the same.
  EXPECT_EQ(restore_issue(profile, false, reader(success())), std::nullopt);

  fs::create_directories(state);
  write_file(state / "state-v1.json", "{}");
  EXPECT_EQ(restore_issue(profile, true, reader(fail("unreadable state"))), "unreadable state");
  EXPECT_EQ(restore_issue(profile, true, reader(success())), std::nullopt);
  // One read comes from the call without a profile and two from those after the file exists; the
  // very first call returned before reading.
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(read.back(), state / "state-v1.json");
}

// The argument is compared whole and with case, so a value, a blank or a single dash makes it an
// ordinary argument.
TEST(IsLoginArg, OnlyTheExactFlags) {
  const std::pair<const char*, bool> cases[] = {
      {"--korvane-login", true}, {"--vantrel-login", true},       {"--Korvane-Login", false},
      {"--korvane-login=1", false}, {" --korvane-login", false}, {"--korvane-login ", false},
      {"-korvane-login", false}, {"", false},
  };
  for (const auto& [arg, expected] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(is_login_arg(arg), expected);
  }
}

}  // namespace

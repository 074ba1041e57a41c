/*
 * Exercises the launch-at-login code against a registry held in memory. The pure rules come first:
 * approval bytes, error text, ownership of the older command and command quoting. Next the
 * registry operations run on a FakeRegistry that each test seeds, and results are checked both in
 * the returned outcome and in the values left behind. The last tests join a profile in a scratch
 * folder with a RegistryBackend over the same fake, following one start of the program: resolve
 * the profile, ask what is wanted, then set it.
 */
#include "platform/startup/windows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::startup;
using namespace korvane::startup::windows;
namespace fs = std::filesystem;

namespace {

// Stands for any failure that is not absence, so it must reach the caller instead of being read as
// "not registered".
constexpr std::uint32_t kAccessDenied = 0x80070005;
constexpr std::uint32_t kUnsupportedType = 0x8007065E;

// The per-user registry in memory. Values are strings or raw bytes (a value
// of any other type is kept as bytes). Every call
// is noted, and a call can be made to fail with a chosen code.
class FakeRegistry final : public Registry {
 public:
  // is_string tells which of the two payloads counts; the put functions leave the other one empty.
  struct Value {
    bool is_string = false;
    std::wstring text;
    Bytes bytes;
  };
  // Kept apart from the values because a key can exist with nothing in it, and enable() treats a
  // missing approval key differently from an empty one.
  std::set<std::wstring> keys;
  std::map<std::pair<std::wstring, std::wstring>, Value> values;
  std::vector<std::string> calls;
  // The text must match in full what step() builds, for example "write_bytes Approval current". An
  // entry is not used up, so every matching call fails.
  std::map<std::string, std::uint32_t> failing;  // "read_string Run" -> code

  // Seeds a value without going through step(), so test setup is neither noted in calls nor hit by
  // an injected failure. An existing value is replaced, its type included.
  void put_string(std::wstring_view key, std::wstring_view name, std::wstring text) {
    keys.insert(std::wstring(key));
    values[{std::wstring(key), std::wstring(name)}] = Value{true, std::move(text), {}};
  }
  void put_bytes(std::wstring_view key, std::wstring_view name, Bytes bytes) {
    keys.insert(std::wstring(key));
    values[{std::wstring(key), std::wstring(name)}] = Value{false, {}, std::move(bytes)};
  }
  // Returns null when the value is absent. The pointer leads into the map and holds until that
  // value is erased.
  const Value* find(std::wstring_view key, std::wstring_view name) const {
    auto it = values.find({std::wstring(key), std::wstring(name)});
    return it == values.end() ? nullptr : &it->second;
  }

  Outcome<std::wstring> read_string(std::wstring_view key, std::wstring_view name) override {
    // The injected failure is looked at before the stored data, so it wins even where the value is
    // absent.
    if (auto f = step("read_string", key, name)) return *f;
    const Value* v = find(key, name);
    if (!v) return absent();
    if (!v->is_string) return Failure{kUnsupportedType, "Data of this type is not supported. (0x8007065E)"};
    return v->text;
  }
  Outcome<Bytes> read_bytes(std::wstring_view key, std::wstring_view name) override {
    if (auto f = step("read_bytes", key, name)) return *f;
    const Value* v = find(key, name);
    if (!v) return absent();
    if (v->is_string) {
      Bytes raw;
      // Keeps the low byte of each character, one byte per character: L"A" becomes the single byte
      // 0x41, not its UTF-16 form.
      for (wchar_t c : v->text) raw.push_back(static_cast<std::uint8_t>(c));
      return raw;
    }
    return v->bytes;
  }
  Outcome<Done> write_string(std::wstring_view key, std::wstring_view name, std::wstring_view value) override {
    if (auto f = step("write_string", key, name)) return *f;
    // Writing a string creates the key when needed, unlike write_bytes below.
    put_string(key, name, std::wstring(value));
    return Done{};
  }
  Outcome<Done> write_bytes(std::wstring_view key, std::wstring_view name, const Bytes& value) override {
    if (auto f = step("write_bytes", key, name)) return *f;
    // A missing key is reported, not created. The bare registry in the Enable test relies on this
    // to show that the approval key stays absent.
    if (!keys.count(std::wstring(key))) return absent();
    put_bytes(key, name, value);
    return Done{};
  }
  Outcome<Done> delete_value(std::wstring_view key, std::wstring_view name) override {
    if (auto f = step("delete_value", key, name)) return *f;
    // A missing key and a missing value give the same answer. The key itself remains after its
    // last value is erased.
    if (!keys.count(std::wstring(key)) || !values.erase({std::wstring(key), std::wstring(name)})) return absent();
    return Done{};
  }

 private:
  static Failure absent() { return Failure{kFileNotFound, "The system cannot find the file specified. (0x80070002)"}; }

  // Notes the call and then looks for an injected failure, so failed calls are in the list too. An
  // empty result means the operation should go on. Keys and names the tests do not expect are
  // written as "?".
  std::optional<Failure> step(const char* op, std::wstring_view key, std::wstring_view name) {
    std::string call = std::string(op) + (key == kRunKey ? " Run " : key == kApprovalKey ? " Approval " : " ? ") +
                       (name == kEntryName ? "current" : name == kLegacyEntryName ? "older" : "?");
    calls.push_back(call);
    auto it = failing.find(call);
    if (it == failing.end()) return std::nullopt;
    return Failure{it->second, "injected failure"};
  }
};

const std::wstring kProgram = L"C:\\Program Files\\Korvane\\korvane-desktop.exe";
// Must stay kProgram in quotes followed by the flag, since the tests compare the whole text. The
// quotes keep the space in the folder name from splitting the path.
const std::wstring kCommand = L"\"C:\\Program Files\\Korvane\\korvane-desktop.exe\" --korvane-login";
const std::wstring kOlderCommand = L"\"C:\\Apps\\Vantrel\\vantrel-desktop.exe\" --vantrel-login";

ExecutablePath program(std::wstring path = kProgram) {
  // The lambda holds its own copy of the path, so it can be called after the argument is gone.
  return [path] { return Result<std::wstring>(path); };
}

// Twelve bytes whose first byte alone makes the record read as off; the last eight are zero.
Bytes off_record() { return Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// --- the approval rule and the texts ---------------------------------------------

TEST(ApprovalRule, ReadsTheFirstByteAndTheLastEight) {
  // A first byte of 3 or 7 means off at any length. Otherwise a non-zero byte among the last eight
  // means off: in time_stamp_in_last_eight these are indexes 4 to 11 and the 0x01 sits at index 9.
  // The seven_bytes case is too short to have a last eight, so its non-zero bytes do not count.
  const struct {
    const char* name;
    Bytes value;
    bool on;
  } cases[] = {
      {"on_record", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"empty", {}, true},
      {"first_3", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"first_7", {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"first_3_short", {0x03}, false},
      {"first_7_short", {0x07, 0x00}, false},
      {"first_6_then_zeros", {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"time_stamp_in_last_eight", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}, false},
      {"seven_bytes", {0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(approval_enabled(c.value), c.on);
  }
  // What enable() writes has to read back as on, or a freshly enabled entry would be reported as
  // off.
  EXPECT_TRUE(approval_enabled(approval_on_record()));
  EXPECT_EQ(approval_on_record().size(), 12u);
}

TEST(SystemErrorText, EndsWithTheCodeInUpperCaseHex) {
  // The line end is dropped and the code is padded to eight digits, so 5 becomes 0x00000005. With
  // an empty message the separating space goes as well.
  EXPECT_EQ(system_error_text("Access is denied.\r\n", 0x80070005), "Access is denied. (0x80070005)");
  EXPECT_EQ(system_error_text("", 0x8007abcd), "(0x8007ABCD)");
  EXPECT_EQ(system_error_text("x", 5), "x (0x00000005)");
  EXPECT_TRUE(missing(0x80070002));
  // Absence is recognised only in the 0x8007xxxx form; the plain system code 2 does not count.
  EXPECT_FALSE(missing(2));
  EXPECT_FALSE(missing(kAccessDenied));
}

TEST(OwnsWindowsCommand, AcceptsOnlyTheQuotedProgramAndItsFlag) {
  // The path must be quoted, have a folder and end in exactly the expected file name, in any
  // letter case and with either slash. The flag is case-sensitive; blanks around it are optional,
  // but nothing else may follow. Accepting more would let remove_legacy() delete another program's
  // entry.
  const std::pair<std::wstring, bool> cases[] = {
      {kOlderCommand, true},
      {L"\"C:\\Apps\\Vantrel\\VANTREL-Desktop.EXE\"   --vantrel-login  ", true},
      {L"\"C:/Apps/vantrel-desktop.exe\"--vantrel-login", true},
      {L"\"D:\\vantrel-desktop.exe\" --vantrel-login", true},
      {L"C:\\Apps\\vantrel-desktop.exe --vantrel-login", false},
      {L"\"C:\\Apps\\vantrel-desktop.exe\" --vantrel-login --extra", false},
      {L"\"C:\\Apps\\vantrel-desktop.exe\" --VANTREL-LOGIN", false},
      {L"\"C:\\Apps\\vantrel-desktop.exe\"", false},
      {L"\"vantrel-desktop.exe\" --vantrel-login", false},
      {L"\"C:\\Apps\\not-vantrel-desktop.exe\" --vantrel-login", false},
      {L"\"C:\\Apps\\vantrel-desktop.exe --vantrel-login", false},
      {L"", false},
  };
  for (const auto& [command, owned] : cases) {
    // Narrowing is for the trace text only and loses nothing, as these commands are plain ASCII.
    SCOPED_TRACE(std::string(command.begin(), command.end()));
    EXPECT_EQ(owns_legacy_windows_command(command), owned);
  }
}

TEST(LoginCommand, KeepsTheWidePathAsItIs) {
  // An unpaired surrogate is a legal Windows file name; replacing it would
  // point the entry at a program that does not exist.
  std::wstring odd = L"C:\\Users\\a" + std::wstring(1, wchar_t(0xD800)) + L"\\korvane-desktop.exe";
  EXPECT_EQ(login_command(kProgram), kCommand);
  EXPECT_EQ(login_command(odd), L"\"" + odd + L"\" --korvane-login");
}

// --- the operations over the registry ----------------------------------------------

TEST(Registered, NeedsTheRunValueAndReadsTheApprovalBesideIt) {
  const struct {
    const char* name;
    bool run_value;
    std::optional<Bytes> approval;  // none: no approval key at all
    // Tells a key without a value from a key with one. It has no effect when approval is empty,
    // because then not even the key is made.
    bool approval_value;
    bool on;
  } cases[] = {
      {"no_run_value", false, off_record(), true, false},
      {"no_run_value_approval_on", false, approval_on_record(), true, false},
      {"no_approval_key", true, std::nullopt, false, true},
      {"approval_key_without_value", true, Bytes{}, false, true},
      {"approval_off", true, off_record(), true, false},
      {"approval_on", true, approval_on_record(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    // Names an unrelated program on purpose: registered() goes by the presence of the value and
    // not by its command.
    if (c.run_value) reg.put_string(kRunKey, kEntryName, L"\"C:\\elsewhere\\other.exe\"");
    if (c.approval) {
      reg.keys.insert(std::wstring(kApprovalKey));
      if (c.approval_value) reg.put_bytes(kApprovalKey, kEntryName, *c.approval);
    }
    auto answer = registered(reg);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), c.on);
  }
}

TEST(Registered, FailuresOtherThanAbsencePassTheirTextOn) {
  FakeRegistry non_string;
  // The command's text does not affect the answer, yet a value that cannot be read as a string is
  // still an error and not "off".
  non_string.put_bytes(kRunKey, kEntryName, Bytes{1, 0, 0, 0});
  EXPECT_EQ(registered(non_string).error(), "Data of this type is not supported. (0x8007065E)");

  for (const char* call : {"read_string Run current", "read_bytes Approval current"}) {
    SCOPED_TRACE(call);
    FakeRegistry reg;
    // With the Run value in place the answer hangs on the approval read, so a failure there must
    // not pass for "on".
    reg.put_string(kRunKey, kEntryName, kCommand);
    reg.failing[call] = kAccessDenied;
    EXPECT_EQ(registered(reg).error(), "injected failure");
  }
}

TEST(Enable, WritesTheCommandAndTheOnRecordOnlyWhereTheApprovalKeyExists) {
  FakeRegistry bare;
  ASSERT_TRUE(enable(bare, program()).ok());
  ASSERT_NE(bare.find(kRunKey, kEntryName), nullptr);
  EXPECT_EQ(bare.find(kRunKey, kEntryName)->text, kCommand);
  EXPECT_FALSE(bare.keys.count(std::wstring(kApprovalKey))) << "the approval key is never created";

  // Starts with an outdated path and an off record. Both have to be replaced: with the off record
  // left in place, registered() would still say false after a successful enable.
  FakeRegistry switched_off;
  switched_off.put_string(kRunKey, kEntryName, L"\"C:\\old\\korvane-desktop.exe\" --korvane-login");
  switched_off.put_bytes(kApprovalKey, kEntryName, off_record());
  ASSERT_TRUE(enable(switched_off, program()).ok());
  EXPECT_EQ(switched_off.find(kRunKey, kEntryName)->text, kCommand) << "the entry names the program that runs now";
  EXPECT_EQ(switched_off.find(kApprovalKey, kEntryName)->bytes, approval_on_record());
  EXPECT_EQ(registered(switched_off).value(), true);
}

TEST(Enable, StopsAtTheFirstFailureAndKeepsWhatWasWritten) {
  FakeRegistry no_path;
  auto failed = enable(no_path, [] { return Result<std::wstring>(fail("path unknown")); });
  EXPECT_EQ(failed.error(), "path unknown");
  // The path is obtained before any registry call, so a failure here leaves the registry
  // untouched.
  EXPECT_TRUE(no_path.calls.empty());

  // The Run value is written before the approval record, so a refused approval write returns an
  // error with the new command already stored.
  FakeRegistry approval_denied;
  approval_denied.keys.insert(std::wstring(kApprovalKey));
  approval_denied.failing["write_bytes Approval current"] = kAccessDenied;
  EXPECT_EQ(enable(approval_denied, program()).error(), "injected failure");
  EXPECT_NE(approval_denied.find(kRunKey, kEntryName), nullptr) << "nothing is rolled back";
}

TEST(Disable, SucceedsOnAbsenceAndLeavesTheApprovalValue) {
  FakeRegistry empty;
  EXPECT_TRUE(disable(empty).ok());

  FakeRegistry reg;
  reg.put_string(kRunKey, kEntryName, kCommand);
  reg.put_bytes(kApprovalKey, kEntryName, off_record());
  ASSERT_TRUE(disable(reg).ok());
  EXPECT_EQ(reg.find(kRunKey, kEntryName), nullptr);
  // A leftover approval record does no harm, since without a Run value registered() is false
  // whatever it says.
  EXPECT_NE(reg.find(kApprovalKey, kEntryName), nullptr);
  EXPECT_TRUE(disable(reg).ok()) << "the value is already gone";

  // Nothing is stored here either, but the code is access denied, which shows that only absence
  // counts as success.
  FakeRegistry denied;
  denied.failing["delete_value Run current"] = kAccessDenied;
  EXPECT_EQ(disable(denied).error(), "injected failure");
}

TEST(OlderEntry, IsReadAndRemovedOnlyWhenItIsTheOlderLaunchersOwn) {
  const struct {
    const char* name;
    std::optional<std::wstring> current;
    std::wstring older;
    // Empty means there is no older state to take over, either because the entry belongs to
    // another program or because a current entry exists.
    std::optional<bool> state;  // legacy_registered
    bool removed;
  } cases[] = {
      {"owned_off", std::nullopt, kOlderCommand, false, true},
      {"owned_off_beside_current", kCommand, kOlderCommand, std::nullopt, true},
      {"other_program", std::nullopt, L"\"C:\\Other\\tool.exe\" --vantrel-login", std::nullopt, false},
      {"further_argument", std::nullopt, kOlderCommand + L" --minimised", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    if (c.current) reg.put_string(kRunKey, kEntryName, *c.current);
    reg.put_bytes(kApprovalKey, kEntryName, off_record());
    reg.put_string(kRunKey, kLegacyEntryName, c.older);
    // The older entry has its own approval value under its own name; this one makes owned_off
    // report false.
    reg.put_bytes(kApprovalKey, kLegacyEntryName, off_record());
    auto state = legacy_registered(reg);
    ASSERT_TRUE(state.ok()) << state.error();
    // State and removal are independent: in owned_off_beside_current the state is empty, yet the
    // older value is still removed.
    EXPECT_EQ(state.value(), c.state);
    ASSERT_TRUE(remove_legacy(reg).ok());
    EXPECT_EQ(reg.find(kRunKey, kLegacyEntryName) == nullptr, c.removed);
  }

  // No approval key exists here, so the older entry counts as on, by the same rule as the current
  // one.
  FakeRegistry on;
  on.put_string(kRunKey, kLegacyEntryName, kOlderCommand);
  EXPECT_EQ(legacy_registered(on).value(), std::optional<bool>(true));
  FakeRegistry none;
  EXPECT_EQ(legacy_registered(none).value(), std::nullopt);
}

TEST(OlderEntry, ANonStringValueIsAReadError) {
  FakeRegistry reg;
  reg.put_bytes(kRunKey, kLegacyEntryName, Bytes{1, 2, 3});
  EXPECT_EQ(legacy_registered(reg).error(), "Data of this type is not supported. (0x8007065E)");
  // Ownership cannot be judged without the text, so removal fails and the value stays.
  EXPECT_EQ(remove_legacy(reg).error(), "Data of this type is not supported. (0x8007065E)");
  EXPECT_NE(reg.find(kRunKey, kLegacyEntryName), nullptr);
}

// --- the profile's decisions over the registry rules ---------------------------------

TEST(FirstStart, TakesOverTheOlderEntrysStateAndRemovesIt) {
  for (bool older_on : {false, true}) {
    SCOPED_TRACE(older_on ? "older on" : "older off");
    korvane::testing::ScratchFolder folder;
    FakeRegistry reg;
    reg.put_string(kRunKey, kLegacyEntryName, kOlderCommand);
    reg.put_bytes(kApprovalKey, kLegacyEntryName, older_on ? approval_on_record() : off_record());
    RegistryBackend backend(reg, program());

    auto resolved = resolve(folder.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(resolved.ok());
    // Has to come before set(), which removes the older entry and with it the only record of its
    // state.
    auto wanted = requested_on_launch(resolved.value().profile.enabled, resolved.value().existed, backend);
    ASSERT_TRUE(wanted.ok()) << wanted.error();
    EXPECT_EQ(wanted.value(), older_on);

    StartupState state(folder / std::string(kProfileFileName), resolved.value().profile, std::nullopt, false, false);
    ASSERT_TRUE(state.set(wanted.value(), backend).ok());
    EXPECT_EQ(reg.find(kRunKey, kLegacyEntryName), nullptr);
    // When the older entry was off, it is removed and no current one is written in its place.
    EXPECT_EQ(reg.find(kRunKey, kEntryName) != nullptr, older_on);
    EXPECT_EQ(state.status(backend, false)["enabled"], older_on);
  }
}

TEST(NormalStart, AnEntrySwitchedOffOutsideTheProgramTurnsLaunchAtLoginOff) {
  korvane::testing::ScratchFolder folder;
  FakeRegistry reg;
  RegistryBackend backend(reg, program());
  StartupState first(folder / std::string(kProfileFileName), default_profile(folder.path()), std::nullopt, false,
                     false);
  // Stores the profile as well as the Run value, which is why the resolve() below finds an
  // existing profile.
  ASSERT_TRUE(first.set(true, backend).ok());
  reg.keys.insert(std::wstring(kApprovalKey));
  reg.put_bytes(kApprovalKey, kEntryName, off_record());  // the user's switch in the system settings

  auto resolved = resolve(folder.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(resolved.ok());
  EXPECT_TRUE(resolved.value().existed);
  // The profile was saved as on, but the off record in the registry wins; otherwise each start
  // would undo the user's choice.
  auto wanted = requested_on_launch(resolved.value().profile.enabled, true, backend);
  ASSERT_TRUE(wanted.ok());
  EXPECT_FALSE(wanted.value());
  // Plays the next start, built from the profile read back from the folder and not from the first
  // state object.
  StartupState next(folder / std::string(kProfileFileName), resolved.value().profile, std::nullopt, false, false);
  ASSERT_TRUE(next.set(false, backend).ok());
  EXPECT_EQ(reg.find(kRunKey, kEntryName), nullptr);
  EXPECT_FALSE(next.profile().enabled);
}

}  // namespace

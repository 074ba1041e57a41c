// The login entry against the real registry, under wine. Every key lives
// below a throw-away test root in the user's hive, never the real Run key.

#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/startup.h"
#include "platform/win32/registry.h"
#include "platform/startup/windows.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::startup;
using namespace korvane::startup::windows;
namespace fs = std::filesystem;

namespace {

// Gives each test its own registry root and drives the login entry code against it. The code under
// test works through the Registry object made for that root, while the fixture's helpers call the
// Windows API directly on the same root. Tests can therefore seed values the program would not
// write itself, and check its results without relying on its own reads. The root is removed after
// each test, together with all keys below it.
class RealRegistry : public ::testing::Test {
 protected:
  std::wstring root;
  std::unique_ptr<Registry> registry;

  void SetUp() override {
    // The process id and a random number together keep parallel or repeated runs from sharing a
    // root.
    std::random_device device;
    root = L"Software\\KorvaneDesktopTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(device());
    registry = user_registry(root);
  }
  // The result is ignored because a test that created no key leaves nothing to delete.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

  std::wstring under_root(std::wstring_view key) const { return root + L"\\" + std::wstring(key); }

  // Also succeeds when the key is already there, so put can call it before each value. Missing
  // parent keys are created on the way.
  void create_key(std::wstring_view key) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, under_root(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }

  void put(std::wstring_view key, std::wstring_view name, DWORD type, const void* data, DWORD size) {
    create_key(key);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, under_root(key).c_str(), std::wstring(name).c_str(), type, data, size),
              ERROR_SUCCESS);
  }
  void put_string(std::wstring_view key, std::wstring_view name, const std::wstring& text) {
    // The registry counts bytes and expects the closing NUL to be included: "ab" is stored as (2 +
    // 1) * 2 = 6 bytes.
    put(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void put_bytes(std::wstring_view key, std::wstring_view name, const Bytes& bytes) {
    put(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  }

  // The stored value as the system holds it: type and raw bytes, or none.
  std::optional<std::pair<DWORD, Bytes>> stored(std::wstring_view key, std::wstring_view name) const {
    // The first call asks for the size alone and the second fetches the data. RRF_NOEXPAND keeps
    // an expandable string as it was stored, so the comparison is with the raw value.
    DWORD type = 0, size = 0;
    std::wstring k = under_root(key), n(name);
    if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    Bytes bytes(size);
    RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(), &size);
    // The second call sets size to the bytes it really delivered, which can be fewer than the
    // first call announced.
    bytes.resize(size);
    return std::make_pair(type, bytes);
  }

  bool key_exists(std::wstring_view key) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, under_root(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
};

Bytes utf16_with_nul(const std::wstring& text) {
  // The end pointer goes one past the terminator, so the bytes match what a REG_SZ value holds:
  // "ab" gives 6 bytes, the last two zero.
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.c_str()),
              reinterpret_cast<const std::uint8_t*>(text.c_str() + text.size() + 1));
  return bytes;
}

// Seeded as an approval value for which the tests expect the entry to read as switched off.
const Bytes kOffRecord{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(RealRegistry, AbsentKeysAndValuesReportTheAbsenceCode) {
  auto no_key = registry->read_string(kRunKey, kEntryName);
  ASSERT_TRUE(std::holds_alternative<Failure>(no_key));
  EXPECT_TRUE(missing(std::get<Failure>(no_key).code));
  // With the key now present, the next read fails on the value alone and must still count as
  // missing.
  create_key(kRunKey);
  auto no_value = registry->read_bytes(kRunKey, kEntryName);
  ASSERT_TRUE(std::holds_alternative<Failure>(no_value));
  EXPECT_TRUE(missing(std::get<Failure>(no_value).code));
  // Writing does not create the approval key: its absence comes back as a failure, which the
  // caller can tell apart with missing().
  auto no_key_to_write = registry->write_bytes(kApprovalKey, kEntryName, approval_on_record());
  ASSERT_TRUE(std::holds_alternative<Failure>(no_key_to_write));
  EXPECT_TRUE(missing(std::get<Failure>(no_key_to_write).code));
}

TEST_F(RealRegistry, EnableWritesTheCommandReadsBackAndDisableRemovesIt) {
  std::wstring program = executable_path().value();
  RegistryBackend backend(*registry, executable_path);
  ASSERT_TRUE(backend.enable().ok());

  auto run = stored(kRunKey, kEntryName);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->first, static_cast<DWORD>(REG_SZ));
  // The quotes keep a program path with spaces together as one argument, and the switch after them
  // is part of the exact text expected.
  EXPECT_EQ(run->second, utf16_with_nul(L"\"" + program + L"\" --korvane-login"));
  EXPECT_FALSE(key_exists(kApprovalKey)) << "the approval key is never created";
  EXPECT_EQ(backend.registered().value(), true);

  ASSERT_TRUE(backend.disable().ok());
  EXPECT_FALSE(stored(kRunKey, kEntryName).has_value());
  EXPECT_EQ(backend.registered().value(), false);
  EXPECT_TRUE(backend.disable().ok()) << "removing an absent value succeeds";
}

TEST_F(RealRegistry, EnableSwitchesAnEntryBackOnThatTheUserSwitchedOff) {
  RegistryBackend backend(*registry, executable_path);
  ASSERT_TRUE(backend.enable().ok());
  // Placed after the first enable, so the Run value is still there and the approval record alone
  // turns the answer to false.
  put_bytes(kApprovalKey, kEntryName, kOffRecord);
  EXPECT_EQ(backend.registered().value(), false);

  ASSERT_TRUE(backend.enable().ok());
  auto approval = stored(kApprovalKey, kEntryName);
  ASSERT_TRUE(approval.has_value());
  EXPECT_EQ(approval->first, static_cast<DWORD>(REG_BINARY));
  // The second enable overwrites the existing record, whereas the earlier test shows that it adds
  // none where the key is absent.
  EXPECT_EQ(approval->second, approval_on_record());
  EXPECT_EQ(backend.registered().value(), true);

  ASSERT_TRUE(backend.disable().ok());
  EXPECT_TRUE(stored(kApprovalKey, kEntryName).has_value()) << "the approval value is left alone";
}

TEST_F(RealRegistry, ANonStringRunValueIsAReadErrorWithTheSystemText) {
  DWORD number = 1;
  put(kRunKey, kEntryName, REG_DWORD, &number, sizeof number);
  auto answer = registered(*registry);
  ASSERT_FALSE(answer.ok());
  // Guards the substr below: the suffix is 13 characters long, and a shorter text would make the
  // unsigned subtraction wrap around.
  EXPECT_GT(answer.error().size(), 12u);
  EXPECT_EQ(answer.error().substr(answer.error().size() - 13), " (0x8007065E)") << answer.error();
}

TEST_F(RealRegistry, TheOlderLaunchersEntryIsReadAndRemovedAndAnyOtherStays) {
  // Mixed case in the file name, two spaces before the switch and one after it must not stop the
  // entry from being recognised.
  put_string(kRunKey, kLegacyEntryName, L"\"C:\\Apps\\Vantrel\\Vantrel-Desktop.EXE\"  --vantrel-login ");
  put_bytes(kApprovalKey, kLegacyEntryName, kOffRecord);
  // An optional holding false means the entry was recognised but is switched off; an empty
  // optional, as further down, means no entry of the older launcher.
  EXPECT_EQ(legacy_registered(*registry).value(), std::optional<bool>(false));
  ASSERT_TRUE(remove_legacy(*registry).ok());
  EXPECT_FALSE(stored(kRunKey, kLegacyEntryName).has_value());

  // The switch is the same but the program differs, so the match must depend on the program name
  // too.
  put_string(kRunKey, kLegacyEntryName, L"\"C:\\Other\\tool.exe\" --vantrel-login");
  EXPECT_EQ(legacy_registered(*registry).value(), std::nullopt);
  ASSERT_TRUE(remove_legacy(*registry).ok());
  EXPECT_TRUE(stored(kRunKey, kLegacyEntryName).has_value());
}

TEST_F(RealRegistry, ConfigureWritesTheProfileAndTheEntryAndReadsItBack) {
  korvane::testing::ScratchFolder folder;
  // Seeded so that configure has an older entry to replace: afterwards the new value must exist
  // and this one must be gone.
  put_string(kRunKey, kLegacyEntryName, L"\"C:\\Apps\\vantrel-desktop.exe\" --vantrel-login");
  RegistryBackend backend(*registry, executable_path);
  const fs::path file = folder / "app" / std::string(kProfileFileName);
  Profile profile{1, folder / "state", folder / "evidence", true};
  ASSERT_TRUE(configure(file, profile, backend).ok());
  EXPECT_TRUE(stored(kRunKey, kEntryName).has_value());
  EXPECT_FALSE(stored(kRunKey, kLegacyEntryName).has_value());
  // Both optional arguments are left empty, so the state folder has to come from the profile just
  // written.
  auto resolved = resolve(folder / "app", std::nullopt, std::nullopt);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(resolved.value().profile.state_directory, folder / "state");

  // Configuring again with the same file and enabled off must remove the Run value that the first
  // call wrote.
  profile.enabled = false;
  ASSERT_TRUE(configure(file, profile, backend).ok());
  EXPECT_FALSE(stored(kRunKey, kEntryName).has_value());
}

TEST(ExecutablePath, NamesThisProgramInFull) {
  auto path = executable_path();
  ASSERT_TRUE(path.ok()) << path.error();
  fs::path program(path.value());
  EXPECT_TRUE(program.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(program));
  // Tied to the name of the test binary, so renaming the build target means changing this line.
  EXPECT_EQ(program.filename(), fs::path(L"win32_registry_test.exe"));
}

}  // namespace

// Both deep-link schemes for the current user, written to the real registry
// below a throw-away root and read back with the registry API itself.
#include "shell/win32/url_schemes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/win32/registry.h"
#include "shell/win32/shell_thread.h"

namespace {

using namespace korvane;
using namespace korvane::shell::win32;
using namespace korvane::shell::win32::testing;

// Gives each test its own root below the current user's key, made of the process id and a random
// number so that runs side by side do not meet. TearDown deletes the whole tree, also after a
// failed assertion.
class SchemeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device device;
    root = L"Software\\KorvaneDesktopTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(device());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

  // The value as the system stores it, type and terminating NUL checked.
  std::optional<std::wstring> stored(const std::wstring& key, const wchar_t* name) const {
    const std::wstring full = root + L"\\" + key;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first call has no buffer and only asks for the size in bytes. RRF_NOEXPAND with any type
    // allowed returns the value as stored, so the type can be judged afterwards. A null name reads
    // the key's default value.
    if (RegGetValueW(HKEY_CURRENT_USER, full.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // bytes includes the terminating NUL: "URL:Korvane Desktop" is 19 characters, so 40 bytes and
    // room for 20.
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, full.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, value.data(),
                     &bytes) != ERROR_SUCCESS || type != REG_SZ)
      return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    if (value.empty() || value.back() != L'\0') return std::nullopt;
    // An empty text is stored as a lone NUL and comes back as L"", which stays distinct from
    // nullopt for a missing value.
    value.pop_back();
    return value;
  }

  std::wstring root;
};

TEST(OpenCommand, QuotesTheProgramAndTheLink) {
  // Without the quotes the space in "Program Files" could split the path into two arguments.
  EXPECT_EQ(open_command(L"C:\\Program Files\\Korvane\\korvane-desktop.exe"),
            L"\"C:\\Program Files\\Korvane\\korvane-desktop.exe\" \"%1\"");
}

TEST_F(SchemeRegistry, BothSchemesOpenThisProgramWithTheLink) {
  auto registry = startup::windows::user_registry(root);
  const std::wstring program = L"C:\\Users\\\u674e\\Korvane Desktop\\korvane-desktop.exe";
  ASSERT_TRUE(register_schemes(*registry, program, "Korvane Desktop", {"korvane-desktop", "vantrel-desktop"}).ok());
  for (const std::wstring scheme : {L"korvane-desktop", L"vantrel-desktop"}) {
    SCOPED_TRACE(scheme);
    const std::wstring key = L"Software\\Classes\\" + scheme;
    EXPECT_EQ(stored(key, nullptr), L"URL:Korvane Desktop");
    // The shell treats the key as a URL scheme because this value exists; its text may be empty.
    EXPECT_EQ(stored(key, L"URL Protocol"), L"");
    EXPECT_EQ(stored(key + L"\\shell\\open\\command", nullptr), L"\"" + program + L"\" \"%1\"");
  }
  // Registering again at the next start changes nothing.
  ASSERT_TRUE(register_schemes(*registry, program, "Korvane Desktop", {"korvane-desktop", "vantrel-desktop"}).ok());
  EXPECT_EQ(stored(L"Software\\Classes\\korvane-desktop\\shell\\open\\command", nullptr),
            L"\"" + program + L"\" \"%1\"");
}

TEST_F(SchemeRegistry, TheShellRegistersThisProgramsOwnPath) {
  Win32Options options;
  // The shell gets a registry rooted at the throw-away key, so the schemes it registers are found
  // there by stored.
  options.registry = startup::windows::user_registry(root);
  ShellThread running(config_for(unique_identifier("schemes")), {}, {"korvane.exe"}, std::move(options));
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  auto registered = running.shell().register_url_schemes();
  ASSERT_TRUE(registered.ok()) << registered.error();
  // The running test executable is the program expected here.
  const std::wstring program = startup::windows::executable_path().value();
  for (const std::wstring scheme : {L"korvane-desktop", L"vantrel-desktop"})
    EXPECT_EQ(stored(L"Software\\Classes\\" + scheme + L"\\shell\\open\\command", nullptr),
              L"\"" + program + L"\" \"%1\"");
  EXPECT_EQ(running.stop(), 0);
}

}  // namespace

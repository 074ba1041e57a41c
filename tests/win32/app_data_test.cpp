// The application data folder from the system's known folders, under wine.

#include "platform/win32/app_data.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Asks for the folder of one identifier and checks that it is absolute and ends in that
// identifier.
TEST(ApplicationDataFolder, IsTheRoamingFolderJoinedWithTheIdentifier) {
  auto folder = korvane::platform::win32::application_data_folder("com.vantrel.desktop.prototype");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder.value().is_absolute());
  EXPECT_EQ(folder.value().filename(), fs::path(L"com.vantrel.desktop.prototype"));
  wchar_t appdata[32768];
  DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata, 32768);
  // Zero means APPDATA could not be read and a larger result means it did not fit, so the parent
  // check is skipped.
  if (n > 0 && n < 32768) {
    EXPECT_TRUE(fs::equivalent(folder.value().parent_path(), fs::path(appdata)));
  }
}

}  // namespace

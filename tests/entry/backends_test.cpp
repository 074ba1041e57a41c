// The system's implementations as the set-up binds them, on Linux.
#include "backends.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/app_data.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/startup.h"
#include "support/scratch_folder.h"

using namespace korvane::startup::xdg;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Enabling and disabling act on a scratch XDG_CONFIG_HOME, so the autostart folder of the account
// running the tests stays untouched.
TEST(SystemBackend, WritesTheEntryForThisProgramUnderXdgConfigHome) {
  ScratchFolder scratch;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1), 0);
  korvane::startup::SystemBackend backend;
  ASSERT_TRUE(backend.enable().ok());
  const fs::path entry = scratch / "autostart" / std::string(kEntryFile);
  auto arguments = exec_arguments(read_file(entry));
  ASSERT_TRUE(arguments.has_value());
  // The entry has to start the very binary that is running, here the test program; on Linux
  // /proc/self/exe links to it.
  EXPECT_EQ(fs::path(arguments->at(0)), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(backend.registered().value(), true);
  ASSERT_TRUE(backend.disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  unsetenv("XDG_CONFIG_HOME");
}

// The one folder of the profile, the language file, the default state and
// the shell, from this process's environment; never a relative one.
TEST(ApplicationDataFolder, IsXdgConfigHomeOrHomesConfigAndNeverRelative) {
  ScratchFolder scratch;
  const char* id = "com.vantrel.desktop.prototype";
  const char* home = std::getenv("HOME");
  // The text is copied before the first setenv, which may invalidate the pointer getenv returned.
  // Further down, that pointer is only compared with null.
  const std::string saved_home = home ? home : "";
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1), 0);
  EXPECT_EQ(korvane::platform::application_data_folder(id).value(), scratch / id);
  // A relative XDG_CONFIG_HOME counts as unset, so the answer falls back to .config under HOME.
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", "relative/config", 1), 0);
  ASSERT_EQ(setenv("HOME", (scratch / "home").c_str(), 1), 0);
  EXPECT_EQ(korvane::platform::application_data_folder(id).value(), scratch / "home" / ".config" / id);
  // With both variables relative no fallback is left, and the call must fail with a message naming
  // HOME and its value.
  ASSERT_EQ(setenv("HOME", "relative/home", 1), 0);
  auto refused = korvane::platform::application_data_folder(id);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("HOME (relative/home) is not an absolute folder"), std::string::npos) << refused.error();
  unsetenv("XDG_CONFIG_HOME");
  // Later tests in this process share the environment, so HOME gets its saved value back.
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace

/*
 * Feeds a table of XDG_CONFIG_HOME and HOME values to xdg_application_data_folder and compares
 * each result with the expected folder or with an error. Both values go in as arguments, so the
 * environment of the test process plays no part. After the table, one more call pins the full text
 * of an error message.
 */
#include "platform/linux/app_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scratch_folder.h"

using korvane::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

TEST(ApplicationDataFolder, FollowsTheXdgConfigRuleAndIsAlwaysAbsolute) {
  ScratchFolder scratch;
  const fs::path config = scratch / "config", home = scratch / "home";
  const char* id = "com.vantrel.desktop.prototype";
  struct Case {
    const char* name;
    // nullopt is a variable that is not set, an empty path one that is set to nothing. The table
    // expects the same outcome for both.
    std::optional<fs::path> xdg_config_home, home;
    std::optional<fs::path> folder;  // none: an error
  } cases[] = {
      {"config home set", config, home, config / id},
      {"config home unset", std::nullopt, home, home / ".config" / id},
      {"config home empty", fs::path(), home, home / ".config" / id},
      {"config home relative", fs::path("rel/config"), home, home / ".config" / id},
      {"config home set, no HOME", config, std::nullopt, config / id},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt},
      {"HOME empty", std::nullopt, fs::path(), std::nullopt},
      {"HOME relative", fs::path("rel"), fs::path("users/me"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = korvane::platform::xdg_application_data_folder(c.xdg_config_home, c.home, id);
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.error();
      EXPECT_EQ(folder.value(), *c.folder);
      EXPECT_TRUE(folder.value().is_absolute());
    } else {
      ASSERT_FALSE(folder.ok());
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the reason after it open.
      EXPECT_EQ(folder.error().rfind("The application data folder cannot be determined: ", 0), 0u) << folder.error();
    }
  }
  EXPECT_EQ(korvane::platform::xdg_application_data_folder(std::nullopt, fs::path("users/me"), id).error(),
            "The application data folder cannot be determined: HOME (users/me) is not an absolute folder and "
            "XDG_CONFIG_HOME names no absolute folder.");
}

}  // namespace

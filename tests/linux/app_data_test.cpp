#include "platform/linux/app_data.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

using korvane::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

TEST(ApplicationDataFolder, FollowsTheXdgDataRule) {
  ScratchFolder scratch;
  const fs::path data = scratch / "data", home = scratch / "home";
  const char* id = "com.vantrel.desktop.prototype";
  using korvane::platform::xdg_application_data_folder;
  EXPECT_EQ(xdg_application_data_folder(data, home, id).value(), data / id);
  EXPECT_EQ(xdg_application_data_folder(fs::path(), home, id).value(), home / ".local" / "share" / id);
  EXPECT_EQ(xdg_application_data_folder(fs::path("rel"), home, id).value(), home / ".local" / "share" / id);
  EXPECT_FALSE(xdg_application_data_folder(std::nullopt, fs::path(), id).ok());
}

}  // namespace

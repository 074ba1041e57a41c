// The system's implementations as the set-up binds them, on Linux.
#include "backends.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/xdg_autostart.h"
#include "platform/startup.h"
#include "support/scratch_folder.h"

using namespace korvane::startup::xdg;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

TEST(SystemBackend, WritesTheEntryForThisProgramUnderXdgConfigHome) {
  ScratchFolder scratch;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1), 0);
  korvane::startup::SystemBackend backend;
  ASSERT_TRUE(backend.enable().ok());
  const fs::path entry = scratch / "autostart" / std::string(kEntryFile);
  auto arguments = exec_arguments(read_file(entry));
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(fs::path(arguments->at(0)), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(backend.registered().value(), true);
  ASSERT_TRUE(backend.disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

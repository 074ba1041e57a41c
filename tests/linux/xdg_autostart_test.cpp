/*
 * Checks the login-start backend by letting it write real desktop entries into a scratch folder
 * and reading them back. Tests enable it or write files by hand, then ask for its state, so both
 * its output and its reading of altered entries are covered. Entries of the older launcher go
 * through separate calls, which must tell that launcher's files from look-alikes. The last test
 * needs no backend and checks how the folder is chosen.
 */
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include "path_text.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::startup::xdg;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

class Autostart : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path folder = scratch / "autostart";
  // Every character the Exec rules treat specially, and a field code.
  fs::path program = scratch / "dir with \"quotes\" $HOME `tick` back\\slash 100%u" / "korvane-desktop";
  // The callback reads program when it is called, so a test may swap the path after the backend is
  // built. Members initialise in declaration order, so folder must stay above this line.
  AutostartBackend backend{folder, [this] { return Result<fs::path>(program); }};

  fs::path entry() const { return folder / std::string(kEntryFile); }
  fs::path older() const { return folder / std::string(kLegacyEntryFile); }
};

TEST_F(Autostart, EnableWritesAnEntryWhoseExecStartsThisProgramWithTheLoginFlag) {
  ASSERT_TRUE(backend.enable().ok());
  std::string text = read_file(entry());
  // Parsing the text back, rather than comparing it, shows that the escaping of quotes, dollar,
  // backtick, backslash and percent undoes itself to the exact path.
  auto arguments = exec_arguments(text);
  ASSERT_TRUE(arguments.has_value()) << text;
  EXPECT_EQ(*arguments, (std::vector<std::string>{exact_utf8(program).value(), "--korvane-login"})) << text;
  EXPECT_EQ(backend.registered().value(), true);
}

TEST_F(Autostart, EitherSwitchTurnsTheEntryOffAndEnableTurnsItBackOn) {
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "X-GNOME-Autostart-enabled = false"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(backend.enable().ok());
    write_file(entry(), read_file(entry()) + line + "\n");
    EXPECT_EQ(backend.registered().value(), false);
    ASSERT_TRUE(backend.enable().ok());
    EXPECT_EQ(backend.registered().value(), true);
  }
  // A switch in another group is not the entry's own.
  write_file(entry(), read_file(entry()) + "[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(backend.registered().value(), true);
}

TEST_F(Autostart, DisableRemovesTheEntryAndSucceedsWhenItIsGone) {
  EXPECT_TRUE(backend.disable().ok()) << "no folder at all";
  EXPECT_EQ(backend.registered().value(), false);
  ASSERT_TRUE(backend.enable().ok());
  ASSERT_TRUE(backend.disable().ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(backend.registered().value(), false);
}

TEST_F(Autostart, OlderEntryIsReadAndRemovedOnlyWhenItIsTheOlderLaunchersOwn) {
  // An empty state means no older entry counts: either it is not owned, or a current entry stands
  // beside it. Owned rows read false because the file written below carries Hidden=true.
  const struct {
    const char* name;
    std::string exec;
    bool current;
    std::optional<bool> state;
    bool removed;
  } cases[] = {
      {"owned_off", "\"/opt/vantrel/vantrel-desktop\" --vantrel-login", false, false, true},
      {"owned_unquoted", "/opt/vantrel/vantrel-desktop --vantrel-login", false, false, true},
      {"owned_beside_current", "\"/opt/vantrel/vantrel-desktop\" --vantrel-login", true, std::nullopt, true},
      {"bare_name", "vantrel-desktop --vantrel-login", false, std::nullopt, false},
      {"further_argument", "/opt/vantrel/vantrel-desktop --vantrel-login %U", false, std::nullopt, false},
      {"flag_in_capitals", "/opt/vantrel/vantrel-desktop --VANTREL-LOGIN", false, std::nullopt, false},
      {"other_program", "/usr/bin/not-vantrel-desktop --vantrel-login", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder for each row keeps the current entry of owned_beside_current out of the rows
    // after it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.current) {
      ASSERT_TRUE(backend.enable().ok());
    }
    write_file(older(), "[Desktop Entry]\nType=Application\nExec=" + c.exec + "\nHidden=true\n");
    auto state = backend.legacy_registered();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), c.state);
    ASSERT_TRUE(backend.remove_legacy().ok());
    // remove_legacy succeeds even when it leaves a foreign file alone, so only the file's presence
    // tells the rows apart.
    EXPECT_EQ(!fs::exists(older()), c.removed);
  }
}

TEST_F(Autostart, OwnedOlderEntrySwitchedOnReadsOn) {
  fs::create_directories(folder);
  write_file(older(), "[Desktop Entry]\nExec=\"/opt/vantrel/vantrel-desktop\"   --vantrel-login\n");
  EXPECT_EQ(backend.legacy_registered().value(), std::optional<bool>(true));
}

TEST_F(Autostart, AnEntryTooLargeToBeOursIsAnErrorAndStays) {
  fs::create_directories(folder);
  write_file(entry(), std::string(kEntrySizeLimit + 1, '#'));
  EXPECT_FALSE(backend.registered().ok());
  // The oversized file is the current entry, yet the query for the older one fails too, since its
  // answer depends on whether a current entry exists.
  EXPECT_FALSE(backend.legacy_registered().ok());
  EXPECT_EQ(fs::file_size(entry()), kEntrySizeLimit + 1);
}

TEST_F(Autostart, AProgramPathThatIsNotTextIsRefused) {
  // The byte 0xFF never occurs in valid UTF-8, so this path has no text form to put in Exec.
  program = scratch / std::string("bad\xFF") / "korvane-desktop";
  EXPECT_FALSE(backend.enable().ok());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST(AutostartFolder, HonoursAnAbsoluteXdgConfigHome) {
  ScratchFolder scratch;
  const fs::path config = scratch / "config", home = scratch / "home";
  EXPECT_EQ(autostart_folder_from(config, home).value(), config / "autostart");
  // A relative, empty or absent value falls back to .config under home; with no home either, the
  // result is an error.
  EXPECT_EQ(autostart_folder_from(fs::path("relative"), home).value(), home / ".config" / "autostart");
  EXPECT_EQ(autostart_folder_from(fs::path(), home).value(), home / ".config" / "autostart");
  EXPECT_EQ(autostart_folder_from(std::nullopt, home).value(), home / ".config" / "autostart");
  EXPECT_FALSE(autostart_folder_from(std::nullopt, std::nullopt).ok());
}

}  // namespace

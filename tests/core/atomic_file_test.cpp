/*
 * Exercises whole-file replacement and size-limited reading against real files in a scratch
 * folder. The write tests count the entries beside the target as well as reading it back, because
 * a temporary file sits in the same folder until it is committed or dropped. write_atomic is
 * tested as a single call; the AtomicFile tests take the separate steps of open, write and commit,
 * where destruction without a commit must leave the old file alone. The read tests check that a
 * refusal carries no bytes and that an unreadable path carries a text.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

using korvane::CappedRead;
using korvane::read_capped;
using korvane::write_atomic;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Counts direct children only, files and folders alike, without descending. A target that is
// itself a folder with content therefore counts as one, and one more entry means a temporary file
// was left over.
std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(WriteAtomic, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const fs::path target = folder / "record.json";
  // The first content is far longer than the second, so writing over the file in place without
  // truncating would leave 4094 old bytes after "{}" and fail the comparison.
  ASSERT_TRUE(write_atomic(target, std::string(4096, 'a')).ok());
  auto second = write_atomic(target, "{}");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(WriteAtomic, FailedCommitKeepsTheTargetAndRemovesTheTemporaryFile) {
  ScratchFolder folder;
  // A non-empty folder under the target's name cannot be replaced by a file.
  const fs::path target = folder / "record.json";
  fs::create_directories(target / "inside");
  auto written = write_atomic(target, "{}");
  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The one entry is the target folder itself; "inside" lies a level deeper and is not counted.
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(WriteAtomic, MissingFolderFailsWithTheSystemText) {
  ScratchFolder folder;
  auto written = write_atomic(folder / "absent" / "record.json", "{}");
  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  // The write must not create the parent folder on its way to failing.
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

TEST(WriteAtomic, ConcurrentWritersNeverMixTheirContent) {
  ScratchFolder folder;
  const fs::path target = folder / "record.json";
  // Each content repeats its own digit at its own length, so a torn or mixed result equals neither
  // string.
  const std::string first(20000, '1'), second(30000, '2');
  // Both threads run the same lambda and may count a refusal at the same moment, hence the atomic.
  std::atomic<int> refused{0};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 40; ++i) {
      auto written = write_atomic(target, bytes);
      if (!written.ok()) {
        EXPECT_FALSE(written.error().empty());
        ++refused;
      }
    }
  };
  // std::thread copies its arguments, and std::cref makes it pass a reference instead. The
  // strings, the counter and the target live on this stack frame, so both joins must come before
  // it ends.
  std::thread a(writer, std::cref(first)), b(writer, std::cref(second));
  a.join();
  b.join();
  std::string content = read_file(target);
  EXPECT_TRUE(content == first || content == second);
  EXPECT_EQ(entries_in(folder.path()), 1u) << "no temporary file is left behind";
#ifndef _WIN32
  EXPECT_EQ(refused, 0);
#endif
  // Windows refuses to replace a file while another replace of it is under
  // way; that write fails cleanly and the file keeps a whole content.
}

#ifndef _WIN32
TEST(WriteAtomic, KeepsTheTargetsPermissions) {
  ScratchFolder folder;
  const fs::path target = folder / "record.json";
  write_file(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(AtomicFile, AFileNeverCommittedLeavesNothingBehind) {
  ScratchFolder folder;
  const fs::path target = folder / "record.json";
  write_file(target, "old");
  {
    auto file = korvane::AtomicFile::open(target);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file.value().write("new").ok());
    // Two entries: the untouched target and the temporary file. The closing brace then destroys
    // the uncommitted file, and the checks after it see the result of that.
    EXPECT_EQ(entries_in(folder.path()), 2u);
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

#ifndef _WIN32
TEST(AtomicFile, OwnerOnlyNarrowsAWiderOlderFile) {
  ScratchFolder folder;
  const fs::path target = folder / "record.json";
  write_file(target, "old");
  // Group and others can read the old file, so keeping its permissions, as a plain write_atomic
  // does, would fail the last check.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  auto file = korvane::AtomicFile::open(target, korvane::AtomicFile::Access::owner_only);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file.value().write("new").ok());
  ASSERT_TRUE(file.value().commit().ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

struct CapCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }
  std::size_t size;
  CappedRead::Status expected;
};

class ReadCapped : public ::testing::TestWithParam<CapCase> {};

TEST_P(ReadCapped, ReadsUpToTheLimitAndRefusesMore) {
  ScratchFolder folder;
  const fs::path file = folder / "record.json";
  write_file(file, std::string(GetParam().size, 'x'));
  CappedRead read = read_capped(file, 1000);
  EXPECT_EQ(read.status, GetParam().expected);
  // A refused file must give no bytes at all, not the first 1000: the 1001-byte case expects size
  // 0.
  EXPECT_EQ(read.bytes.size(), read.status == CappedRead::Status::ok ? GetParam().size : 0u);
}

// The limit is inclusive: 1000 bytes pass and 1001 are refused. The names become part of the test
// names, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadCapped,
                         ::testing::Values(CapCase{"empty", 0, CappedRead::Status::ok},
                                           CapCase{"below", 999, CappedRead::Status::ok},
                                           CapCase{"at_limit", 1000, CappedRead::Status::ok},
                                           CapCase{"one_past", 1001, CappedRead::Status::too_large},
                                           CapCase{"far_past", 1 << 20, CappedRead::Status::too_large}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadCapped, MissingFileOrFolderIsUnreadableWithTheSystemText) {
  ScratchFolder folder;
  for (const fs::path& path : {folder / "absent.json", folder.path()}) {
    SCOPED_TRACE(path.string());
    CappedRead read = read_capped(path, 1000);
    EXPECT_EQ(read.status, CappedRead::Status::unreadable);
    EXPECT_FALSE(read.problem.empty());
  }
}

}  // namespace

/*
 * Checks how the client's saved state goes to disk and comes back, using real files in scratch
 * folders. Input comes from two directions: state_text and the raw literals write file text
 * directly, so malformed or foreign records can be tried, while small_state builds a SavedState
 * that goes through write_saved. read_raw then reads one file as it stands, and read_saved adds
 * the rule that a pending file is completed from its recovery copy. After a refused write the
 * tests compare bytes and folder listings, to show that the old file survived and nothing was left
 * beside it. FakeProtection stands in for the platform's sealing facility, and a null pointer in
 * its place means that no facility is used.
 */
#include "storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connection.h"
#include "defaults.h"
#include "model.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::storage;
using json::Json;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Expected messages are compared as full text, so rewording one in the storage code means changing
// it here too. The split between two of them matters: kDamaged is for text that does not parse
// into the record's shape, while kUnsupported is for a well-formed record with another schema
// version or with members beyond the limits.
constexpr const char* kUnreadable = "无法读取客户端保存文件。";
constexpr const char* kTooLarge = "客户端保存文件过大，原文件已保留。";
constexpr const char* kDamaged = "客户端保存文件损坏，原文件已保留。请导入备份恢复。";
constexpr const char* kUnsupported = "客户端保存格式不受支持。";
constexpr const char* kRecoveryMissing = "上次应用未完成且恢复副本缺失，原文件已保留。";
constexpr const char* kRecoveryPending = "恢复副本尚未确认，原文件已保留。";

// A small document that passes the native check, its keys deliberately not
// in byte order.
constexpr const char* kSnapshot =
    R"({"schemaVersion":1,"format":"vantrel.backup","config":{"schemaVersion":1,"schedule":{"timeZoneMode":"system",)"
    R"("repeat":"daily","items":[{"title":"晨读","id":"a","startMinute":0,"endMinute":30}]},)"
    R"("appearance":{"background":{"kind":"gradient"}}},"assets":[]})";
// The same document as kSnapshot with the keys of each object in byte order, which is the form
// expected on disk. An edit to kSnapshot has to be repeated here, or the exact text comparison of
// the written file fails.
constexpr const char* kSortedSnapshot =
    R"({"assets":[],"config":{"appearance":{"background":{"kind":"gradient"}},"schedule":{"items":[{"endMinute":30,)"
    R"("id":"a","startMinute":0,"title":"晨读"}],"repeat":"daily","timeZoneMode":"system"},"schemaVersion":1},)"
    R"("format":"vantrel.backup","schemaVersion":1})";

// Arguments are pasted in as raw JSON text, not as values, so a caller can put a wrong type in any
// member: passing "\"false\"" for paused yields a string where a boolean belongs. An empty pending
// leaves the key out altogether, which is different from writing false or null.
std::string state_text(const std::string& snapshot = kSnapshot, const std::string& paused = "false",
                       const std::string& disabled = "[]", const std::string& connection = "null",
                       const std::string& pending = "") {
  return R"({"schemaVersion":1,"snapshot":)" + snapshot + R"(,"paused":)" + paused + R"(,"disabled":)" + disabled +
         R"(,"connection":)" + connection + (pending.empty() ? "" : R"(,"pending":)" + pending) + "}";
}

// The least that can be written: a snapshot that passes the native check and a JSON null for the
// connection. Tests change one member from here, so a refusal can be traced to that member.
SavedState small_state() {
  SavedState state;
  state.snapshot = Json::parse(kSnapshot);
  state.connection = nullptr;
  return state;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Only
// direct children are listed, which is enough to notice a temporary file left next to the target.
std::vector<std::string> entries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Seals by reversing the bytes behind a tag, so the sealed form is easy to
// recognise and opens only what this fake sealed.
class FakeProtection final : public platform::DataProtection {
 public:
  // Each direction can be made to fail on its own, so a test can seal normally and then meet a
  // facility that no longer opens.
  bool refuse_protect = false;
  bool refuse_unprotect = false;

  // Sealing "abc" gives "sealed:cba". Because the bytes are reversed, a search of the file for the
  // plain secret cannot succeed by way of the sealed form.
  Result<std::string> protect(std::string_view plain) override {
    if (refuse_protect) return fail("sealing refused");
    return "sealed:" + std::string(plain.rbegin(), plain.rend());
  }
  // Text without the tag is refused just as a real failure is. The 7 bytes removed are the length
  // of "sealed:", and reversing the rest restores the original, so "sealed:cba" opens as "abc".
  Result<std::string> unprotect(std::string_view sealed) override {
    if (refuse_unprotect || !sealed.starts_with("sealed:")) return fail("not sealed for this user");
    sealed.remove_prefix(7);
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

// Kept apart from kConnection so that tests can search the written file for exactly this text.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q";
const std::string kConnection =
    R"({"connection":{"id":"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d","origin":"https://plan.example"},)"
    R"("keys":{"deviceId":"0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c","encryptionPrivate":{"kty":"RSA","d":"rsa-secret"},)"
    R"("encryptionPublic":{"kty":"RSA","n":"nn"},"signingPrivate":{"kty":"EC","d":"ec-secret"},)"
    R"("signingPublic":{"kty":"EC","x":"xx"},"token":")" +
    kToken + R"("},"lastDigest":"","lastId":"","lastReceipt":"","lastRevision":-1})";

// A missing file is not an error: the caller gets the default record with the English snapshot.
// The empty folder at the end shows that reading does not create the file as a side effect.
TEST(SavedStateFile, MissingFileReadsAsTheDefaultRecordAndWritesNothing) {
  ScratchFolder folder;
  auto read = read_raw(folder / "state-v1.json");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().schema_version, 1u);
  EXPECT_EQ(read.value().snapshot, defaults::snapshot("en"));
  EXPECT_FALSE(read.value().paused);
  EXPECT_TRUE(read.value().disabled.empty());
  EXPECT_TRUE(read.value().connection.is_null());
  EXPECT_FALSE(read.value().pending);
  EXPECT_TRUE(entries_in(folder.path()).empty());
}

TEST(SavedStateFile, RecoveryCopySitsBesideTheStateFile) {
  EXPECT_EQ(recovery_path(fs::path("dir") / "state-v1.json"), fs::path("dir") / "state-v1.previous.json");
}

TEST(SavedStateFile, SizeLimitIsTestedBeforeReadingAndIsInclusive) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  const std::string record = state_text();
  // Trailing spaces are allowed after the object, so padding changes the size and nothing else.
  // The file is exactly kMaxFileBytes long and must still give the whole record.
  const std::string at_limit = record + std::string(kMaxFileBytes - record.size(), ' ');
  write_file(file, at_limit);
  auto read = read_raw(file, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().snapshot, Json::parse(kSnapshot));

  // One more space takes the file to kMaxFileBytes + 1. The text would still be valid, so the
  // refusal can come only from its size, and the size checked afterwards shows the file was not
  // cut down.
  write_file(file, at_limit + " ");
  EXPECT_EQ(read_raw(file, nullptr).error(), kTooLarge);
  EXPECT_EQ(fs::file_size(file), kMaxFileBytes + 1);
}

TEST(SavedStateFile, AFolderInPlaceOfTheFileIsUnreadable) {
  ScratchFolder folder;
  fs::create_directories(folder / "state-v1.json");
  EXPECT_EQ(read_raw(folder / "state-v1.json", nullptr).error(), kUnreadable);
}

struct ReadCase {
  const char* name;
  // GoogleTest finds PrintTo through the argument's type and uses it when it reports a parameter.
  // Without it the report would be a dump of the object's bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  // Written to the file byte for byte. It is a std::string, not a C string, because one case
  // contains a NUL byte.
  std::string text;
  const char* error;  // null: read
};

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

// Whether the text is accepted or refused, the file must hold the same bytes afterwards: reading
// neither repairs nor rewrites it.
TEST_P(ReadingRules, DamagedFilesAreRefusedAndKept) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  write_file(file, GetParam().text);
  auto read = read_raw(file, nullptr);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(read.ok()) << read.error();
  } else {
    EXPECT_EQ(read.error(), GetParam().error);
  }
  EXPECT_EQ(read_file(file), GetParam().text);
}

// Cases that drop the last character of state_text() remove the closing brace, append a member and
// close the object again. The NUL case passes its length, 6, since a C string would end at the
// first byte. 4294967297 is 2^32 + 1, which would become a valid 1 if cut to 32 bits, so it has to
// be refused before narrowing. The record may also be an array in member order, where the sixth
// element, pending, is optional: five or six elements are read, four or seven are damaged. The
// case names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadingRules,
    ::testing::Values(
        ReadCase{"without_pending", state_text(), nullptr},
        ReadCase{"with_pending", state_text(kSnapshot, "false", "[]", "null", "false"), nullptr},
        ReadCase{"white_space_around", " \n" + state_text() + "\r\n\t ", nullptr},
        ReadCase{"keys_in_another_order",
                 R"({"pending":false,"connection":null,"disabled":[],"paused":true,"snapshot":)" +
                     std::string(kSnapshot) + R"(,"schemaVersion":1})",
                 nullptr},
        ReadCase{"extra_key", state_text().substr(0, state_text().size() - 1) + R"(,"theme":"dark"})", kDamaged},
        ReadCase{"repeated_key", state_text().substr(0, state_text().size() - 1) + R"(,"paused":true})", kDamaged},
        ReadCase{"text_after_the_object", state_text() + "x", kDamaged},
        ReadCase{"two_objects", state_text() + state_text(), kDamaged},
        ReadCase{"nul_then_text_after_the_object", state_text() + std::string("\0{\"a\":", 6), kDamaged},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + state_text(), kDamaged},
        ReadCase{"empty", "", kDamaged},
        ReadCase{"not_an_object", "null", kDamaged},
        ReadCase{"missing_connection",
                 R"({"schemaVersion":1,"snapshot":)" + std::string(kSnapshot) + R"(,"paused":false,"disabled":[]})",
                 kDamaged},
        ReadCase{"schema_version_float",
                 R"({"schemaVersion":1.0,"snapshot":)" + std::string(kSnapshot) +
                     R"(,"paused":false,"disabled":[],"connection":null})",
                 kDamaged},
        ReadCase{"schema_version_beyond_32_bits",
                 R"({"schemaVersion":4294967297,"snapshot":)" + std::string(kSnapshot) +
                     R"(,"paused":false,"disabled":[],"connection":null})",
                 kDamaged},
        ReadCase{"schema_version_2",
                 R"({"schemaVersion":2,"snapshot":)" + std::string(kSnapshot) +
                     R"(,"paused":false,"disabled":[],"connection":null})",
                 kUnsupported},
        ReadCase{"paused_text", state_text(kSnapshot, "\"false\""), kDamaged},
        ReadCase{"pending_null", state_text(kSnapshot, "false", "[]", "null", "null"), kDamaged},
        ReadCase{"disabled_number", state_text(kSnapshot, "false", "[\"a\",1]"), kDamaged},
        ReadCase{"disabled_object", state_text(kSnapshot, "false", "{}"), kDamaged},
        ReadCase{"snapshot_any_value_then_checked", state_text("[]"), "Unsupported snapshot schema"},
        ReadCase{"array_of_five", "[1," + std::string(kSnapshot) + ",false,[],null]", nullptr},
        ReadCase{"array_of_six", "[1," + std::string(kSnapshot) + ",false,[],null,false]", nullptr},
        ReadCase{"array_of_four", "[1," + std::string(kSnapshot) + ",false,[]]", kDamaged},
        ReadCase{"array_of_seven", "[1," + std::string(kSnapshot) + ",false,[],null,false,0]", kDamaged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavedStateFile, ReadsMembersAndCollapsesRepeatedDisplays) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  // Uses the five-element array form, so pending is absent and must read as false. The identifiers
  // "b", "a", "b" end up as the set {"a", "b"}; a repeat is merged, not treated as damage.
  write_file(file, "[1," + std::string(kSnapshot) + R"(,true,["b","a","b"],{"x":1}])");
  auto read = read_raw(file, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read.value().paused);
  EXPECT_EQ(read.value().disabled, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(read.value().connection, Json::parse(R"({"x":1})"));
  EXPECT_FALSE(read.value().pending);
}

struct LimitCase {
  const char* name;
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
  // Number of distinct display identifiers to put in the disabled set.
  std::size_t displays;
  // Exact length of each identifier, which must be no smaller than the digits of the highest
  // index. It has no effect when displays is 0.
  std::size_t id_bytes;
  std::size_t connection_bytes;  // compact text of the record; 0: null
  bool accepted;
};

// Builds a record that sits exactly at the sizes of the case, so each limit is tried on its last
// accepted and first refused value.
SavedState state_within(const LimitCase& c) {
  SavedState state = small_state();
  for (std::size_t i = 0; i < c.displays; ++i) {
    std::string id = std::to_string(i);
    // The index comes first and is padded with 'x' to the wanted length. Since 'x' is not a digit,
    // 1 and 10 give "1xxxxxxx" and "10xxxxxx" at 8 bytes, so no two identifiers fall together in
    // the set and the count stays as asked.
    state.disabled.insert(id + std::string(c.id_bytes - id.size(), 'x'));
  }
  if (c.connection_bytes > 0) {
    // The frame {"pad":""} takes 10 bytes, so a record of 65536 bytes needs 65526 bytes of
    // padding. The check below guards this sum against a change in how compact text is written.
    const std::size_t frame = std::string(R"({"pad":""})").size();
    state.connection = Json::object();
    state.connection["pad"] = std::string(c.connection_bytes - frame, 'p');
    EXPECT_EQ(json::dump_compact(state.connection).size(), c.connection_bytes);
  }
  return state;
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

// The same limits must hold in three places: validate, write_saved and read_raw. If the writer
// were more lenient than the reader, the program could save a file that it refuses at the next
// start.
TEST_P(Limits, HoldOnWriteAndOnRead) {
  const LimitCase& c = GetParam();
  const SavedState state = state_within(c);
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  // The old content is not a valid record, which does not matter to a write. It only serves to
  // show whether the file was replaced.
  write_file(file, "old");

  auto written = write_saved(file, state, nullptr);
  EXPECT_EQ(validate(state).ok(), c.accepted);
  if (c.accepted) {
    ASSERT_TRUE(written.ok()) << written.error();
    auto read = read_raw(file, nullptr);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value().disabled, state.disabled);
  } else {
    EXPECT_EQ(written.error(), kUnsupported);
    EXPECT_EQ(read_file(file), "old");
    // The same record written by another program is refused when read.
    Json disabled(state.disabled);
    // Going through state_text avoids write_saved, which has just refused this record. The text is
    // well formed, so the answer is kUnsupported and not kDamaged.
    write_file(file, state_text(kSnapshot, "false", disabled.dump(), json::dump_compact(state.connection)));
    EXPECT_EQ(read_raw(file, nullptr).error(), kUnsupported);
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, Limits,
                         ::testing::Values(LimitCase{"32_displays_of_512_bytes", 32, 512, 0, true},
                                           LimitCase{"33_displays", 33, 8, 0, false},
                                           LimitCase{"display_of_513_bytes", 1, 513, 0, false},
                                           LimitCase{"connection_of_65536_bytes", 0, 1, 65536, true},
                                           LimitCase{"connection_of_65537_bytes", 0, 1, 65537, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A snapshot `levels` deep in all (its own object counted), nested in a
// member the native check does not look at.
Json snapshot_nested(std::size_t levels) {
  // With levels = 5 the loop runs twice around the first empty array, giving three arrays; the
  // root object and config make five. The formula needs levels to be at least 3, as fewer would
  // still give one array and so a depth of 3.
  Json snapshot = Json::parse(kSnapshot);
  Json inner = Json::array();
  for (std::size_t i = 0; i + 3 < levels; ++i) inner = Json::array({std::move(inner)});
  snapshot["config"]["note"] = std::move(inner);  // root, config, then levels - 2 arrays
  return snapshot;
}

// The state file holds the snapshot one level down: whatever the native check
// lets through must read back, and what it refuses is never written.
TEST(SavedStateFile, NestingTheNativeCheckAcceptsReadsBack) {
  // One below the limit, the limit itself and one above it. At kMaxDepth the file as a whole is
  // one level deeper than the snapshot, so a reader that applied the snapshot's limit to the whole
  // file would fail the middle case.
  for (std::size_t levels : {json::kMaxDepth - 1, json::kMaxDepth, json::kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    ScratchFolder folder;
    const fs::path file = folder / "state-v1.json";
    SavedState state = small_state();
    state.snapshot = snapshot_nested(levels);
    const std::string text = json::dump_compact(state.snapshot);
    // Confirms that the helper built the intended depth before anything is concluded from it. For
    // levels = 5 there are three brackets from the note and two from items and assets, again five.
    ASSERT_EQ(std::count(text.begin(), text.end(), '['), levels);  // the note's levels - 2, items and assets
    const bool checked = model::validate_native_snapshot(text).ok();
    EXPECT_EQ(checked, levels <= json::kMaxDepth);

    auto written = write_saved(file, state, nullptr);
    // The writer must agree with the native check in both directions. It is an ASSERT because the
    // steps below depend on whether a file was written.
    ASSERT_EQ(written.ok(), checked) << written.error();
    if (!checked) {
      EXPECT_EQ(written.error(), "Invalid JSON snapshot");
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    auto read = read_raw(file, nullptr);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value().snapshot, state.snapshot);
  }
}

// The connection record sits at the same depth as the snapshot; one too deep
// to be read back is not written.
TEST(SavedStateFile, AConnectionRecordTooDeepToReadBackIsNotWritten) {
  for (std::size_t levels : {json::kMaxDepth, json::kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    ScratchFolder folder;
    const fs::path file = folder / "state-v1.json";
    SavedState state = small_state();
    Json record = Json::array();
    // Starts from one empty array and wraps it levels - 1 times, so levels = 3 gives [[[]]].
    // Unlike the nested snapshot, no objects count towards the depth here.
    for (std::size_t i = 1; i < levels; ++i) record = Json::array({std::move(record)});
    state.connection = record;
    auto written = write_saved(file, state, nullptr);
    if (levels <= json::kMaxDepth) {
      ASSERT_TRUE(written.ok()) << written.error();
      auto read = read_raw(file, nullptr);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read.value().connection, record);
    } else {
      // A connection that is too deep is reported as an unsupported record, while a snapshot that
      // is too deep gives the native check's own message.
      EXPECT_EQ(written.error(), kUnsupported);
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(SavedStateFile, SnapshotFailingTheNativeCheckAnswersItsMessageAndWritesNothing) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  write_file(file, "old");
  SavedState state = small_state();
  // A day has 24 * 60 = 1440 minutes, so 1441 is one past its end. The JSON stays well formed and
  // only the native check can object, whose message must come through unchanged.
  state.snapshot["config"]["schedule"]["items"][0]["endMinute"] = 1441;
  EXPECT_EQ(write_saved(file, state, nullptr).error(), "Invalid task bounds or duplicate ID");
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entries_in(folder.path()), std::vector<std::string>{"state-v1.json"});
}

TEST(SavedStateFile, WritesOneCompactObjectInRecordOrderWithSortedInnerKeys) {
  ScratchFolder folder;
  // Neither parent folder exists yet, so the write has to create both.
  const fs::path file = folder / "nested" / "folder" / "state-v1.json";
  SavedState state = small_state();
  state.paused = true;
  state.disabled = {"win-b", "win-a"};
  // Keys are out of order at both levels and must be sorted on disk, but the array [3,1] must keep
  // its order and 5.0 must stay a floating-point number and not turn into 5. The disabled
  // identifiers come out sorted because they are held in a set.
  state.connection = Json::parse(R"({"z":1,"a":{"y":[3,1],"b":5.0}})");
  ASSERT_TRUE(write_saved(file, state, nullptr).ok());
  EXPECT_EQ(read_file(file), R"({"schemaVersion":1,"snapshot":)" + std::string(kSortedSnapshot) +
                                 R"(,"paused":true,"disabled":["win-a","win-b"],"connection":{"a":{"b":5.0,"y":[3,1]},"z":1},"pending":false})");
  EXPECT_EQ(entries_in(file.parent_path()), std::vector<std::string>{"state-v1.json"});
#ifndef _WIN32
  // The record holds the device's secrets; nobody but the user reads it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// Writes with no protection, so the connection is stored as it is and the comparison covers the
// plain encoding alone. The backslashes in the display identifier must be escaped and restored,
// and pending is set because read_raw has to report it without acting on it.
TEST(SavedStateFile, ReadingBackGivesTheSameRecord) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  SavedState state = default_state();
  state.pending = true;
  state.disabled = {"win-\\\\?\\DISPLAY#1"};
  state.connection = Json::parse(kConnection);
  ASSERT_TRUE(write_saved(file, state, nullptr).ok());
  auto read = read_raw(file, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().snapshot, state.snapshot);
  EXPECT_EQ(read.value().disabled, state.disabled);
  EXPECT_EQ(read.value().connection, state.connection);
  EXPECT_TRUE(read.value().pending);
}

TEST(SavedStateWrite, FailuresNameTheirStepAndLeaveTheOldFile) {
  ScratchFolder folder;
  SavedState state = small_state();

  // A bare file name has no parent folder, which is refused before anything is created.
  EXPECT_EQ(write_saved("state-v1.json", state, nullptr).error(), "无效的保存目录。");

  // A regular file stands where the parent folder would have to be, so creating the folder fails.
  // The file in the way must not be touched.
  write_file(folder / "blocker", "a file");
  EXPECT_EQ(write_saved(folder / "blocker" / "state-v1.json", state, nullptr).error(), "无法创建客户端保存目录。");
  EXPECT_EQ(read_file(folder / "blocker"), "a file");

  // A folder under the target's name cannot be replaced by the new file.
  fs::create_directories(folder / "taken" / "state-v1.json" / "inside");
  // Here the parent folder is usable and the failure comes at the last step, putting the new file
  // in place. The listing below then shows that the failed attempt left no temporary file behind.
  EXPECT_EQ(write_saved(folder / "taken" / "state-v1.json", state, nullptr).error(),
            "无法原子保存配置，原版本已保留。");
  EXPECT_TRUE(fs::is_directory(folder / "taken" / "state-v1.json" / "inside"));
  EXPECT_EQ(entries_in(folder / "taken"), std::vector<std::string>{"state-v1.json"});

  // Text that is not UTF-8 passes the size checks but cannot be encoded.
  const fs::path file = folder / "state-v1.json";
  ASSERT_TRUE(write_saved(file, state, nullptr).ok());
  const std::string before = read_file(file);
  SavedState broken = state;
  broken.connection = Json::object();
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The record is small
  // and shallow, so it fails at encoding, and the good file written just before must stay as it
  // was.
  broken.connection["name"] = std::string("\xC3\x28");
  EXPECT_EQ(write_saved(file, broken, nullptr).error(), "无法编码配置。");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(entries_in(folder.path()), (std::vector<std::string>{"blocker", "state-v1.json", "taken"}));
}

// The pending rule, on real files.
class PendingRule : public ::testing::Test {
 protected:
  // Must be declared before the two paths: members are initialised in declaration order, and both
  // paths are built from this folder.
  ScratchFolder folder;
  fs::path state_file = folder / "state-v1.json";
  fs::path copy_file = folder / "state-v1.previous.json";

  // Differs from kSnapshot only in the title of its first item, so it passes the same check while
  // a comparison still tells which file a snapshot came from.
  static std::string other_snapshot() {
    Json snapshot = Json::parse(kSnapshot);
    snapshot["config"]["schedule"]["items"][0]["title"] = "Earlier plan";
    return snapshot.dump();
  }
};

// All four members differ between the two files, so each expectation shows its source. Snapshot
// and pause come from the copy, while the disabled displays and the connection stay those of the
// state file; taking the connection from the copy would bring back the older lastId. The result is
// no longer pending, but this happens in memory only and both files keep their bytes.
TEST_F(PendingRule, APendingFileTakesScheduleAndPauseFromTheRecoveryCopy) {
  const std::string state = state_text(kSnapshot, "false", R"(["win-now"])", R"({"lastId":"new"})", "true");
  const std::string copy = state_text(other_snapshot(), "true", R"(["win-then"])", R"({"lastId":"old"})", "false");
  write_file(state_file, state);
  write_file(copy_file, copy);
  auto read = read_saved(state_file, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().snapshot, Json::parse(other_snapshot()));
  EXPECT_TRUE(read.value().paused);
  EXPECT_EQ(read.value().disabled, std::set<std::string>{"win-now"});
  EXPECT_EQ(read.value().connection, Json::parse(R"({"lastId":"new"})"));
  EXPECT_FALSE(read.value().pending);
  EXPECT_EQ(read_file(state_file), state);
  EXPECT_EQ(read_file(copy_file), copy);
  // The raw reader still sees the mark.
  EXPECT_TRUE(read_raw(state_file, nullptr).value().pending);
}

// The copy is valid and differs in snapshot and pause, yet it must have no influence. The pending
// mark in the state file alone decides whether the copy is used, not the copy's existence.
TEST_F(PendingRule, AFileWithoutTheMarkIgnoresAStaleCopy) {
  write_file(state_file, state_text());
  write_file(copy_file, state_text(other_snapshot(), "true"));
  auto read = read_saved(state_file, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().snapshot, Json::parse(kSnapshot));
  EXPECT_FALSE(read.value().paused);
}

// With the mark set, a copy that cannot be used is an error; read_saved does not fall back to the
// state file's own snapshot. Three conditions are tried in turn: no copy, a copy that is itself
// pending, and a copy that does not parse.
TEST_F(PendingRule, RefusesWhatCannotBeRecovered) {
  const std::string state = state_text(kSnapshot, "false", "[]", "null", "true");
  write_file(state_file, state);
  EXPECT_EQ(read_saved(state_file, nullptr).error(), kRecoveryMissing);

  write_file(copy_file, state_text(other_snapshot(), "false", "[]", "null", "true"));
  EXPECT_EQ(read_saved(state_file, nullptr).error(), kRecoveryPending);

  write_file(copy_file, "{");
  EXPECT_EQ(read_saved(state_file, nullptr).error(), kDamaged);
  EXPECT_EQ(read_file(state_file), state);
}

TEST(ProtectedMembers, AreSealedOnWriteAndPlainAgainOnRead) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  SavedState state = small_state();
  state.connection = Json::parse(kConnection);
  ASSERT_TRUE(write_saved(file, state, &protection).ok());

  const std::string text = read_file(file);
  for (const char* secret : {"rsa-secret", "ec-secret"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(text.find(kToken), std::string::npos);
  // The file is parsed without the storage code, so the sealed form is seen as it lies on disk.
  // The two private keys are objects in memory but strings here, with a "dpapi:" prefix that tells
  // a sealed value from a plain one.
  const Json keys = Json::parse(text)["connection"]["keys"];
  for (const char* member : {"token", "encryptionPrivate", "signingPrivate"}) {
    SCOPED_TRACE(member);
    ASSERT_TRUE(keys[member].is_string());
    EXPECT_TRUE(keys[member].get<std::string>().starts_with("dpapi:"));
  }
  EXPECT_EQ(keys["encryptionPublic"], Json::parse(R"({"kty":"RSA","n":"nn"})"));
  EXPECT_EQ(keys["deviceId"], "0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c");

  auto read = read_raw(file, &protection);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().connection, state.connection);
}

// A file with plain secrets is accepted even when a facility is present, and reading does not
// convert it. Sealing happens at the next write, after which the record must read back the same.
TEST(ProtectedMembers, APlainRecordIsReadAndSealedByTheNextWrite) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  write_file(file, state_text(kSnapshot, "false", "[]", kConnection));
  auto read = read_raw(file, &protection);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().connection, Json::parse(kConnection));

  ASSERT_TRUE(write_saved(file, read.value(), &protection).ok());
  EXPECT_EQ(read_file(file).find(kToken), std::string::npos);
  EXPECT_EQ(read_raw(file, &protection).value().connection, Json::parse(kConnection));
}

TEST(ProtectedMembers, OnlyPlainFormsAreSealed) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  SavedState state = small_state();
  // The token is a number and encryptionPrivate is a string, so neither has the plain form that
  // gets sealed, and signingPrivate is absent. Such values must pass through both directions
  // unchanged, without an error and without the missing member being added.
  state.connection = Json::parse(R"({"keys":{"token":7,"encryptionPrivate":"text","deviceId":"d"}})");
  ASSERT_TRUE(write_saved(file, state, &protection).ok());
  EXPECT_EQ(Json::parse(read_file(file))["connection"], state.connection);
  EXPECT_EQ(read_raw(file, &protection).value().connection, state.connection);
}

TEST(ProtectedMembers, TheSizeLimitAppliesToThePlainRecord) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  SavedState state = small_state();
  state.connection = Json::parse(kConnection);
  const std::size_t plain = json::dump_compact(state.connection).size();
  const std::size_t secret = std::string("ec-secret").size();
  // Replaces the 9 bytes of "ec-secret" so that the plain record is exactly at the limit. If the
  // record had 500 bytes and the limit were 65536, the new value would have 65536 - 500 + 9 =
  // 65045 bytes, and with the other 491 the total is 65536.
  state.connection["keys"]["signingPrivate"]["d"] = std::string(connection::kMaxRecordBytes - plain + secret, 'd');
  ASSERT_EQ(json::dump_compact(state.connection).size(), connection::kMaxRecordBytes);
  ASSERT_TRUE(write_saved(file, state, &protection).ok());
  // Sealing makes the stored record longer than the limit, and it must still be read. Measuring
  // the sealed text instead would make a record that was accepted on write unreadable afterwards.
  EXPECT_GT(Json::parse(read_file(file))["connection"].dump().size(), connection::kMaxRecordBytes);
  auto read = read_raw(file, &protection);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().connection, state.connection);
}

// A passing failure of the facility, a file of another account or a damaged
// value: the secret stays sealed, every later write keeps it byte for byte,
// and once the facility opens it again the record is whole.
TEST(ProtectedMembers, SecretsThatCannotBeOpenedStaySealedAndAreWrittenBackUnchanged) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  SavedState state = small_state();
  state.connection = Json::parse(kConnection);
  ASSERT_TRUE(write_saved(file, state, &protection).ok());
  const Json sealed = Json::parse(read_file(file))["connection"];

  FakeProtection failing;
  failing.refuse_unprotect = true;
  // The casts give both elements the same pointer type, which the braced list needs. A facility
  // that fails and no facility at all must lead to the same result.
  for (platform::DataProtection* reader : {static_cast<platform::DataProtection*>(&failing),
                                           static_cast<platform::DataProtection*>(nullptr)}) {
    SCOPED_TRACE(reader == nullptr ? "no facility" : "facility failing");
    auto read = read_raw(file, reader);
    ASSERT_TRUE(read.ok()) << read.error();
    // Reading succeeds with the sealed strings left in place. Failing here would lose access to
    // the schedule as well, though only the secrets cannot be opened.
    EXPECT_EQ(read.value().connection, sealed);
    EXPECT_TRUE(holds_sealed_secrets(read.value().connection));
    Json seen = sealed;
    // without_sealed_secrets drops only the members that are still sealed; the public keys, the
    // device identifier and the rest of the record remain.
    for (const char* member : {"token", "encryptionPrivate", "signingPrivate"}) seen["keys"].erase(member);
    EXPECT_EQ(without_sealed_secrets(read.value().connection), seen);

    // The next edit writes the sealed text back, not sealed again, not lost.
    SavedState edited = read.value();
    edited.paused = true;
    // Both rounds write to the same file, so the second one starts from what the first wrote back.
    // Sealing the sealed text again would change it and show up in the comparison below.
    ASSERT_TRUE(write_saved(file, edited, reader).ok());
    EXPECT_EQ(Json::parse(read_file(file))["connection"], sealed);
  }

  // After two writes without a working facility, the original one still opens everything. With
  // nothing sealed any more, without_sealed_secrets returns the record whole.
  auto reopened = read_raw(file, &protection);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(reopened.value().connection, state.connection);
  EXPECT_FALSE(holds_sealed_secrets(reopened.value().connection));
  EXPECT_EQ(without_sealed_secrets(reopened.value().connection), state.connection);

  // A damaged sealed value stays as it is; the others open.
  Json damaged = Json::parse(read_file(file));
  // Keeps the prefix but damages what follows it, so the value counts as sealed and yet cannot be
  // opened. Members are handled one by one: this failure must not keep the private keys sealed.
  damaged["connection"]["keys"]["token"] = "dpapi:%%%";
  write_file(file, damaged.dump());
  auto read = read_raw(file, &protection);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().connection["keys"]["token"], "dpapi:%%%");
  EXPECT_EQ(read.value().connection["keys"]["signingPrivate"], state.connection["keys"]["signingPrivate"]);
  // The facility works in this write, so the opened members are sealed again while the damaged one
  // is recognised by its prefix and kept as it is.
  ASSERT_TRUE(write_saved(file, read.value(), &protection).ok());
  EXPECT_EQ(Json::parse(read_file(file))["connection"]["keys"]["token"], "dpapi:%%%");
}

// When a secret cannot be sealed, the write is given up as an encoding failure; it does not fall
// back to storing the secret in plain form. The old content and the single directory entry show
// that it stopped without leaving a partial file.
TEST(ProtectedMembers, AFailedSealWritesNothing) {
  ScratchFolder folder;
  FakeProtection protection;
  const fs::path file = folder / "state-v1.json";
  write_file(file, "old");
  protection.refuse_protect = true;
  SavedState state = small_state();
  state.connection = Json::parse(kConnection);
  EXPECT_EQ(write_saved(file, state, &protection).error(), "无法编码配置。");
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entries_in(folder.path()), std::vector<std::string>{"state-v1.json"});
}

}  // namespace

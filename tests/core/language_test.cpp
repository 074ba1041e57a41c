/*
 * Tests the interface language from the exact locale texts, through the small file that stores the
 * choice, to applying it to tray and windows. Reading tells three outcomes apart: no file, a valid
 * choice, and a file that is damaged or unreadable and must be left alone. Applying settles the
 * locale first, stores it if asked to, relabels the tray and tells the windows last, and a failure
 * stops whatever would follow. `FakeProgram` notes these effects in one journal, so the tests can
 * compare their order as well as the result, also with several threads applying at once.
 */
#include "language.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::language;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The four texts are written out here and not taken from the code under test, so a changed message
// or a failure reported under the wrong one shows up.
constexpr const char* kUnsupported = "不支持的界面语言。";
constexpr const char* kUnreadable = "无法读取语言设置。";
constexpr const char* kDamaged = "语言设置损坏，原文件已保留。";
constexpr const char* kUnsaved = "无法保存语言设置。";

// The exact bytes expected on disk, without blanks and with the schema version first.
constexpr const char* kEnglishRecord = R"({"schemaVersion":1,"locale":"en"})";
constexpr const char* kChineseRecord = R"({"schemaVersion":1,"locale":"zh-CN"})";

const std::vector<std::string> kEnglishLabels = {"Edit schedule", "Show controls", "Pause / resume desktop",
                                                 "Quit Korvane"};
const std::vector<std::string> kChineseLabels = {"修改日程", "显示控制窗口", "暂停 / 恢复桌面显示", "退出 Korvane"};
// Differ from both languages, so an item that was never relabelled can be recognised.
const std::vector<std::string> kStartLabels = {"edit?", "control?", "pause?", "quit?"};

// `size` must not be smaller than the text, or the subtraction wraps round. Trailing blanks are
// valid JSON whitespace, so padding changes only the length.
std::string padded_to(std::string text, std::size_t size) {
  text.append(size - text.size(), ' ');
  return text;
}

// --- locales ----------------------------------------------------------------

TEST(Locale, OnlyTheTwoExactTextsAreValid) {
  struct Case {
    // A view with its own length, needed for the row whose third byte is a NUL; as a C string it
    // would read as plain "en" and pass.
    std::string_view locale;
    bool valid;
  };
  const Case cases[] = {
      {"en", true},     {"zh-CN", true},  {"EN", false},    {"zh-cn", false},
      {"zh", false},    {"zh_CN", false}, {"en-US", false}, {" en", false},
      {"", false},      {std::string_view("en\0", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale));
    EXPECT_EQ(valid(c.locale), c.valid);
  }
}

TEST(Locale, LabelsAndEventFollowTheLocaleInForce) {
  struct Case {
    std::string locale;
    std::vector<std::string> labels;
    std::string script;
  };
  // The script is compared as a whole because the pages listen for this event name and read the
  // locale from `detail`.
  const Case cases[] = {
      {"en", kEnglishLabels, R"(window.dispatchEvent(new CustomEvent('korvane:locale',{detail:"en"}));)"},
      {"zh-CN", kChineseLabels, R"(window.dispatchEvent(new CustomEvent('korvane:locale',{detail:"zh-CN"}));)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    auto labels = tray_labels(c.locale);
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.end()), c.labels);
    EXPECT_EQ(locale_event_script(c.locale), c.script);
  }
}

// --- the language file --------------------------------------------------------

class LanguageFolder : public ::testing::Test {
 protected:
  // The order matters: `folder` is derived from `scratch`, and `file` from `folder`.
  ScratchFolder scratch;
  fs::path folder = scratch / "app";
  fs::path file = folder / std::string(kFileName);
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(LanguageFolder, WriteStoresTheCompactRecordAndReadGivesItBack) {
  const std::pair<const char*, const char*> cases[] = {{"en", kEnglishRecord}, {"zh-CN", kChineseRecord}};
  // The second round writes over the first one's file, so replacing an existing choice is covered
  // too.
  for (const auto& [locale, record] : cases) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(write(folder, locale).ok());
    EXPECT_EQ(read_file(file), record);
    auto stored = read(folder);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored.value(), std::optional<std::string>(locale));
  }
  // The English record is 33 bytes, far below the 2048 that the reading cases pad it to.
  EXPECT_EQ(std::string(kEnglishRecord).size(), 33u);
}

TEST_F(LanguageFolder, WriteCreatesTheMissingFolders) {
  fs::path deep = scratch / "a" / "b" / "c";
  ASSERT_TRUE(write(deep, "en").ok());
  EXPECT_EQ(read_file(deep / std::string(kFileName)), kEnglishRecord);
}

TEST_F(LanguageFolder, NoFileReadsAsNoChoice) {
  auto stored = read(folder);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // A missing file is a success with no value, so the caller can fall back to a proposal. A
  // missing folder below gives the same answer.
  EXPECT_FALSE(stored.value().has_value());
  auto no_folder = read(scratch / "never-made");
  ASSERT_TRUE(no_folder.ok()) << no_folder.error();
  EXPECT_FALSE(no_folder.value().has_value());
}

struct ReadCase {
  const char* name;
  // Lets GoogleTest print the case by name instead of dumping the bytes of the struct.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  std::string content;
  std::string locale;  // empty: refused with `error`
  std::string error;
};

// Joins the folder fixture with the table, so each case gets its own scratch folder.
class ReadFile : public LanguageFolder, public ::testing::WithParamInterface<ReadCase> {};

std::vector<ReadCase> read_cases() {
  const std::string en = kEnglishRecord;
  // `from` has to occur in the English record, otherwise `find` returns npos and `replace` throws.
  // Changing a single spot keeps the rest valid, so the refusal can only be due to that spot.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = en;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The limit counts bytes: 2048 is read, 2049 is refused although only blanks were added. Version
  // 257 is there because its low 8 bits are 1, so a narrowing conversion before the check would
  // let it through. A further key and a repeated key are refused, while key order and blanks do
  // not matter. The NUL row has a complete record before the NUL and 11 bytes from there on, which
  // a reader stopping at the NUL would miss.
  return {
      {"english", en, "en", ""},
      {"chinese", kChineseRecord, "zh-CN", ""},
      {"keys_in_other_order_with_blanks", "{ \"locale\" : \"zh-CN\" ,\n \"schemaVersion\" : 1 }\n", "zh-CN", ""},
      {"exactly_at_limit", padded_to(en, 2048), "en", ""},
      {"one_byte_past_limit", padded_to(en, 2049), "", kDamaged},
      {"locale_in_capitals", replaced("\"en\"", "\"EN\""), "", kDamaged},
      {"unknown_locale", replaced("\"en\"", "\"fr\""), "", kDamaged},
      {"locale_not_text", replaced("\"en\"", "1"), "", kDamaged},
      {"no_schema_version", R"({"locale":"en"})", "", kDamaged},
      {"no_locale", R"({"schemaVersion":1})", "", kDamaged},
      {"further_key", replaced("}", R"(,"theme":"dark"})"), "", kDamaged},
      {"key_given_twice", replaced("}", R"(,"locale":"zh-CN"})"), "", kDamaged},
      {"schema_version_2", replaced(":1,", ":2,"), "", kDamaged},
      {"schema_version_0", replaced(":1,", ":0,"), "", kDamaged},
      {"schema_version_past_8_bits", replaced(":1,", ":257,"), "", kDamaged},
      {"schema_version_as_float", replaced(":1,", ":1.0,"), "", kDamaged},
      {"schema_version_as_text", replaced(":1,", ":\"1\","), "", kDamaged},
      {"schema_version_negative", replaced(":1,", ":-1,"), "", kDamaged},
      {"byte_order_mark", "\xEF\xBB\xBF" + en, "", kDamaged},
      {"array", "[" + en + "]", "", kDamaged},
      {"cut_short", en.substr(0, 20), "", kDamaged},
      {"nul_then_text", en + std::string("\0{\"locale\":", 11), "", kDamaged},
      {"empty", "", "", kDamaged},
  };
}

TEST_P(ReadFile, AcceptsOnlyAValidRecordWithinTheLimitAndNeverChangesTheFile) {
  const ReadCase& c = GetParam();
  write_file(file, c.content);
  auto stored = read(folder);
  if (c.error.empty()) {
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored.value(), std::optional<std::string>(c.locale));
  } else {
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), c.error);
  }
  // Checked for good and bad content alike: reading must not repair or rewrite what it finds.
  EXPECT_EQ(read_file(file), c.content);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadFile, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageFolder, AFileThatCannotBeReadIsReportedWithoutTheDamagedClause) {
  fs::create_directories(file);  // something is there, but no file to read
  auto stored = read(folder);
  ASSERT_FALSE(stored.ok());
  // The content was never seen, so the message must not call it damaged.
  EXPECT_EQ(stored.error(), kUnreadable);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(LanguageFolder, WriteReplacesADamagedFileWithoutReadingIt) {
  // Cut short, far over the size limit, and valid JSON with a wrong locale and no version: three
  // different reasons for reading to fail.
  const std::string damaged[] = {"{\"schemaVersion\":1,", padded_to(kEnglishRecord, 5000), R"({"locale":"EN"})"};
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content.substr(0, 40));
    write_file(file, content);
    // Makes sure the content really is refused by `read`, so the successful write that follows
    // shows that it does not depend on reading.
    ASSERT_EQ(read(folder).error(), kDamaged);
    ASSERT_TRUE(write(folder, "zh-CN").ok());
    EXPECT_EQ(read_file(file), kChineseRecord);
  }
}

TEST_F(LanguageFolder, WriteFailuresLeaveEverythingAsItWas) {
  write_file(file, kEnglishRecord);
  // The locale is checked before the disk is touched, so the earlier choice survives.
  EXPECT_EQ(write(folder, "EN").error(), kUnsupported);
  EXPECT_EQ(write(folder, "").error(), kUnsupported);
  EXPECT_EQ(read_file(file), kEnglishRecord);

  // A folder that cannot be made: one of its ancestors is a file.
  fs::path blocked = scratch / "plain-file";
  write_file(blocked, "x");
  EXPECT_EQ(write(blocked / "app", "en").error(), kUnsaved);
  EXPECT_EQ(read_file(blocked), "x");

  // The target cannot be replaced: it is a folder.
  fs::path occupied = scratch / "occupied";
  // The folder has something in it, so it cannot simply be replaced by the new file or removed as
  // empty.
  fs::create_directories(occupied / std::string(kFileName) / "inside");
  EXPECT_EQ(write(occupied, "en").error(), kUnsaved);
  EXPECT_TRUE(fs::is_directory(occupied / std::string(kFileName) / "inside"));
  // One entry means just the occupied name itself: a temporary file made on the way has to be
  // removed when the last step fails.
  EXPECT_EQ(std::distance(fs::directory_iterator(occupied), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

// --- apply ---------------------------------------------------------------------

// A program in memory: tray items and windows that note what they were told,
// in one journal, and fail when told to.
class FakeProgram final : public Application {
 public:
  struct Item final : MenuItem {
    // A plain pointer back to the program that owns the item; it stays valid as long as the items
    // are used only while that program lives.
    FakeProgram* program = nullptr;
    std::size_t index = 0;
    Result<void> set_text(const std::string& text) override {
      std::lock_guard guard(program->mutex);
      // Fails before anything is noted, so the label and the journal show only relabelling that
      // took place.
      if (program->failing_item == index) return fail("The tray is gone");
      program->labels[index] = text;
      program->journal.push_back("label " + text);
      return success();
    }
  };

  explicit FakeProgram(std::optional<fs::path> folder) : folder_(std::move(folder)), menu_(make_items()) {}

  MenuState& menu_state() override {
    // Counted so that a test can tell whether an apply got as far as asking for the tray and its
    // lock.
    ++menu_lookups;
    return menu_;
  }
  Result<fs::path> data_folder() override {
    // Nothing of one apply may overlap another: the lock is held from here
    // to the last script.
    if (++inside > 1) overlapped = true;
    // Gives other threads a chance to come in at this point, which makes an overlap more likely to
    // be seen if the lock did not hold.
    std::this_thread::yield();
    if (!folder_) {
      // No script will follow after this failure, so the count is taken back here.
      --inside;
      return fail("No application data folder");
    }
    return *folder_;
  }
  Result<void> run_in_every_window(const std::string& script) override {
    {
      // The guard covers only the journal entry; the count and the failure text are handled
      // outside it.
      std::lock_guard guard(mutex);
      journal.push_back("script " + script);
    }
    // Ends the stretch begun in `data_folder`. The count gets back to zero only when an apply that
    // received a folder also reaches this call, as each one in the concurrent test must.
    --inside;
    // The script is already in the journal when this fails, so the expected journal of such a case
    // still contains it.
    if (window_failure) return fail(*window_failure);
    return success();
  }

  // Guards labels and journal while applies run. The tests read both without it, but only after
  // the applying threads have been joined.
  std::mutex mutex;
  std::vector<std::string> labels = kStartLabels;
  std::vector<std::string> journal;
  std::optional<std::size_t> failing_item;
  std::optional<std::string> window_failure;
  // These counters change outside the mutex, on several threads, and are therefore atomic.
  std::atomic<int> menu_lookups{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

 private:
  // Runs while the constructor is still building `menu_`. The items only keep the pointer and do
  // not use the program until an apply calls them.
  std::array<std::shared_ptr<MenuItem>, 4> make_items() {
    std::array<std::shared_ptr<MenuItem>, 4> items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto item = std::make_shared<Item>();
      item->program = this;
      item->index = i;
      items[i] = item;
    }
    return items;
  }

  std::optional<fs::path> folder_;
  MenuState menu_;
};

std::vector<std::string> relabelled(const std::vector<std::string>& labels) {
  std::vector<std::string> journal;
  for (const auto& label : labels) journal.push_back("label " + label);
  return journal;
}

// The expected journal of a complete apply: four labels in tray order, then one script. An event
// sent before the relabelling would not match.
std::vector<std::string> announced(const std::vector<std::string>& labels, const std::string& locale) {
  std::vector<std::string> journal = relabelled(labels);
  journal.push_back("script " + locale_event_script(locale));
  return journal;
}

struct ApplyCase {
  const char* name;
  friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
  // Content and `stored_after` use none for "no file", which differs from an empty file.
  std::optional<std::string> stored;  // file content before; none: no file
  std::string locale;
  bool persist;
  std::string answer;  // empty: fails with `error`
  std::string error;
  std::vector<std::string> labels;
  std::vector<std::string> journal;
  std::optional<std::string> stored_after;
  // The fields from here on have defaults, so only the rows with a failing program need to name
  // them.
  bool folder_available = true;
  std::optional<std::size_t> failing_item = std::nullopt;
  std::optional<std::string> window_failure = std::nullopt;
};

// The file is written before the tray changes: when item 2 refuses, the choice is already stored,
// items 0 and 1 have new labels, the other two keep theirs and no event goes out. A window failure
// comes last and undoes nothing. Without `persist` a stored choice beats the proposal, and a
// damaged file stops the apply; with it the file is replaced whatever it held. A missing data
// folder is reported with the general reading text and not with the program's own.
std::vector<ApplyCase> apply_cases() {
  const std::string damaged = R"({"schemaVersion":2,"locale":"en"})";
  return {
      {"stored_choice_wins_without_persist", kEnglishRecord, "zh-CN", false, "en", "", kEnglishLabels,
       announced(kEnglishLabels, "en"), kEnglishRecord},
      {"no_file_without_persist_uses_the_proposal_and_writes_nothing", std::nullopt, "en", false, "en", "",
       kEnglishLabels, announced(kEnglishLabels, "en"), std::nullopt},
      {"chinese_proposal_gives_chinese_labels", std::nullopt, "zh-CN", false, "zh-CN", "", kChineseLabels,
       announced(kChineseLabels, "zh-CN"), std::nullopt},
      {"persist_stores_the_choice", kChineseRecord, "en", true, "en", "", kEnglishLabels,
       announced(kEnglishLabels, "en"), kEnglishRecord},
      {"persist_creates_the_file", std::nullopt, "zh-CN", true, "zh-CN", "", kChineseLabels,
       announced(kChineseLabels, "zh-CN"), kChineseRecord},
      {"damaged_file_without_persist_changes_nothing", damaged, "en", false, "", kDamaged, kStartLabels, {},
       damaged},
      {"persist_replaces_a_damaged_file", damaged, "en", true, "en", "", kEnglishLabels,
       announced(kEnglishLabels, "en"), kEnglishRecord},
      {"capital_letters_are_refused", kChineseRecord, "EN", true, "", kUnsupported, kStartLabels, {},
       kChineseRecord},
      {"unknown_locale_is_refused", std::nullopt, "fr", false, "", kUnsupported, kStartLabels, {}, std::nullopt},
      {"no_data_folder", std::nullopt, "en", true, "", kUnreadable, kStartLabels, {}, std::nullopt, false},
      {"relabel_failure_stops_before_the_event", std::nullopt, "en", true, "", "The tray is gone",
       {"Edit schedule", "Show controls", "pause?", "quit?"}, relabelled({"Edit schedule", "Show controls"}),
       kEnglishRecord, true, 2},
      {"window_failure_is_the_answer_and_keeps_labels_and_file", std::nullopt, "en", true, "",
       "The page is gone", kEnglishLabels, announced(kEnglishLabels, "en"), kEnglishRecord, true, std::nullopt,
       "The page is gone"},
  };
}

class Apply : public LanguageFolder, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(Apply, SettlesTheLocaleRelabelsTheTrayAndTellsThePages) {
  const ApplyCase& c = GetParam();
  if (c.stored) write_file(file, *c.stored);
  // Without a folder the program fails when asked for one, which is the only way to reach that
  // branch.
  FakeProgram program(c.folder_available ? std::optional<fs::path>(folder) : std::nullopt);
  program.failing_item = c.failing_item;
  program.window_failure = c.window_failure;

  auto answer = apply(program, c.locale, c.persist);
  if (c.error.empty()) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), c.answer);
  } else {
    ASSERT_FALSE(answer.ok()) << answer.value();
    EXPECT_EQ(answer.error(), c.error);
  }
  // Labels, journal and file are checked after failures too, because how far an apply got is part
  // of what it promises.
  EXPECT_EQ(program.labels, c.labels);
  EXPECT_EQ(program.journal, c.journal);
  if (c.stored_after) {
    EXPECT_EQ(read_file(file), *c.stored_after);
  } else {
    EXPECT_FALSE(fs::exists(file));
  }
  // An unsupported locale is turned away before the program is asked for anything.
  if (c.error == kUnsupported) {
    EXPECT_EQ(program.menu_lookups, 0) << "the lock is not taken";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Apply, ::testing::ValuesIn(apply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageFolder, ConcurrentAppliesNeverInterleave) {
  FakeProgram program(folder);
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // `t` is copied into each thread, since the loop goes on changing it; the program is shared on
  // purpose.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&program, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads with neighbouring numbers ask for different languages in the same round, so an
        // interleaved run would mix the two sets of labels.
        bool english = (t + round) % 2 == 0;
        auto answer = apply(program, english ? "en" : "zh-CN", true);
        EXPECT_TRUE(answer.ok()) << answer.error();
      }
    });
  // All threads must be done before journal, labels and file are read below.
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(program.overlapped);
  // Each apply's four labels and its event form one unbroken run.
  ASSERT_EQ(program.journal.size(), static_cast<std::size_t>(kThreads * kRounds * 5));
  // 8 threads with 25 rounds make 200 applies of 5 entries each, 1000 in all. Each step of five
  // must hold one apply: labels at `at` to `at + 3`, the script at `at + 4`.
  for (std::size_t at = 0; at < program.journal.size(); at += 5) {
    const std::string& script = program.journal[at + 4];
    // The script tells which language this apply settled on, and the four labels before it must be
    // in that language.
    const auto& labels = script.find("\"en\"") != std::string::npos ? kEnglishLabels : kChineseLabels;
    ASSERT_EQ(std::vector<std::string>(program.journal.begin() + static_cast<std::ptrdiff_t>(at),
                                       program.journal.begin() + static_cast<std::ptrdiff_t>(at) + 4),
              relabelled(labels))
        << "apply number " << at / 5;
  }
  // The last apply to take the lock decided the file, the tray and the pages.
  const bool last_english = program.journal.back().find("\"en\"") != std::string::npos;
  // The file is compared with the last journal entry. If it were written outside the lock, another
  // apply could store its choice in between and the two would disagree.
  EXPECT_EQ(read_file(file), last_english ? kEnglishRecord : kChineseRecord);
  EXPECT_EQ(program.labels, last_english ? kEnglishLabels : kChineseLabels);
}

}  // namespace

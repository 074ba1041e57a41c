#include "launch.h"
#include "windows_system.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <ostream>
#include <vector>

#include "compat-launcher/utf8.h"
#include "support/paths.h"

namespace cl = korvane::compat_launcher;
using korvane::testing::utf8;
using korvane::testing::wide;
using nlohmann::json;

namespace {

using Arguments = std::vector<std::wstring>;

// Build paths start with "/", and wine shows the Unix root as drive Z:, so "/b/x.exe" becomes
// "Z:/b/x.exe".
std::wstring windows_path(const char* built) { return wide(std::string("Z:") + built); }

const std::wstring kLauncherExe = windows_path(KORVANE_LAUNCHER_EXE);
const std::wstring kStandinExe = windows_path(KORVANE_STANDIN_EXE);
const std::wstring kProgram = L"C:\\Program Files\\Korvane\\korvane-desktop.exe";

// CommandLineToArgvW returns the pointers and strings in one block, so a single LocalFree is
// enough once they are copied. The first element is the program name.
Arguments shell_parse(const std::wstring& command_line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count);
  Arguments out(argv, argv + count);
  LocalFree(argv);
  return out;
}

json as_json(const Arguments& arguments) {
  json list = json::array();
  for (const auto& a : arguments) list.push_back(utf8(a));
  return list;
}

// --- Quoting ------------------------------------------------------------

struct QuoteCase {
  const char* rule;
  std::wstring argument;
  std::wstring quoted;
};

TEST(QuoteArgument, WritesTheStandardForm) {
  // Backslashes matter just in front of a quote. In the case a\"b the one backslash becomes 2 * 1
  // + 1 = 3 before the quote; two at the end of a quoted argument become four, so that the closing
  // quote still closes.
  const QuoteCase cases[] = {
      {"plain text stays bare", L"--vantrel-login", L"--vantrel-login"},
      {"empty becomes two quotes", L"", L"\"\""},
      {"blank is quoted", L"a b", L"\"a b\""},
      {"tab is quoted", L"a\tb", L"\"a\tb\""},
      {"quote is escaped", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {"bare backslashes stay single", L"C:\\dir\\", L"C:\\dir\\"},
      {"trailing backslashes doubled before closing quote", L"C:\\my dir\\\\", L"\"C:\\my dir\\\\\\\\\""},
      {"backslashes before quote doubled plus one", L"a\\\"b", L"\"a\\\\\\\"b\""},
      {"backslashes elsewhere in quoted text stay single", L"a\\b c", L"\"a\\b c\""},
      {"non-ASCII stays bare", L"\u65e5\u7a0b\u00fc", L"\u65e5\u7a0b\u00fc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(cl::quote_argument(c.argument), c.quoted);
  }
}

// The parser returns the program as the first element, so it is put in front of the expected list.
// kProgram holds a blank, which makes every round trip depend on the program path being quoted
// too.
void expect_round_trip(const Arguments& arguments) {
  SCOPED_TRACE(as_json(arguments).dump());
  Arguments expected{kProgram};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(shell_parse(cl::client_command_line(kProgram, arguments)), expected);
}

TEST(QuoteArgument, CommandLineToArgvWReadsBackTheSameList) {
  const Arguments cases[] = {
      {},
      {L"--vantrel-login"},
      {L"a b", L"c"},
      {L"", L""},
      {L"\""},
      {L"\"\""},
      {L"\\"},
      {L"a b\\"},
      {L"a\\\\\"b", L"x"},
      {L"\\\"", L"\\\\"},
      {L" ", L"\t", L"a\nb", L"\v"},
      {L"\u65e5\u7a0b \u00fc", L"\u00fc"},
      {L"\\\\server\\share\\dir with space\\"},
      {L"--flag=\"x y\"\\", L"korvane-desktop://pair?id=1&token=a%20b"},
  };
  for (const auto& arguments : cases) expect_round_trip(arguments);
}

TEST(QuoteArgument, EveryShortMixOfBlanksQuotesAndBackslashesRoundTrips) {
  const wchar_t alphabet[] = {L'a', L' ', L'"', L'\\'};
  std::vector<std::wstring> words{L""};
  for (std::size_t begin = 0, length = 0; length < 5; ++length) {
    std::size_t end = words.size();
    // Each round extends the words of the previous length, which lie from begin to end, by each of
    // the four characters. Lengths 0 to 5 give 1 + 4 + 16 + 64 + 256 + 1024 = 1365 words. Indices
    // are used because push_back may move the elements.
    for (std::size_t i = begin; i < end; ++i) {
      for (wchar_t c : alphabet) words.push_back(words[i] + c);
    }
    begin = end;
  }
  for (const auto& word : words) {
    expect_round_trip({word});
    // A word that spoils the quoting behind it, such as one ending in a backslash, shows up when
    // another argument follows.
    expect_round_trip({word, L"x"});
  }
}

// --- Client path and the launch decision ----------------------------------

TEST(ClientPath, ReplacesOnlyTheFileName) {
  const struct {
    std::wstring own;
    std::optional<std::wstring> client;
  } cases[] = {
      {L"C:\\Apps\\Vantrel Desktop\\vantrel-desktop.exe", L"C:\\Apps\\Vantrel Desktop\\korvane-desktop.exe"},
      {L"C:\\a.b\\VANTREL.EXE", L"C:\\a.b\\korvane-desktop.exe"},
      {L"\\\\?\\C:\\deep\\vantrel-desktop.exe", L"\\\\?\\C:\\deep\\korvane-desktop.exe"},
      {L"Z:/tmp/x/vantrel-desktop.exe", L"Z:/tmp/x/korvane-desktop.exe"},
      {L"vantrel-desktop.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.own));
    EXPECT_EQ(cl::client_path(c.own), c.client);
  }
}

// Behaves like GetModuleFileNameW for a module at `path`: copies at most
// `size` characters and answers `size` when the path was cut short.
cl::ModuleFileName module_at(const std::wstring& path, int* calls) {
  return [path, calls](wchar_t* buffer, DWORD size) -> DWORD {
    ++*calls;
    DWORD copied = std::min<DWORD>(size, static_cast<DWORD>(path.size()));
    std::copy_n(path.data(), copied, buffer);
    // A path exactly as long as the buffer also answers `size` and gets no terminator, so the
    // reader cannot tell it from a cut one and has to ask again with more room.
    if (copied < size) buffer[copied] = L'\0';
    return copied;
  };
}

TEST(OwnExecutablePath, GrowsTheBufferUntilThePathFits) {
  const std::size_t lengths[] = {10, MAX_PATH - 1, MAX_PATH, MAX_PATH + 1, 5000, 32767};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::wstring path = L"C:\\" + std::wstring(length - 3, L'd');
    int calls = 0;
    EXPECT_EQ(cl::own_executable_path(module_at(path, &calls)), path);
  }
}

TEST(OwnExecutablePath, GivesUpOnFailureAndOnAPathThatNeverFits) {
  int calls = 0;
  // Zero is the system's answer for failure. The second reader always claims a full buffer, and
  // the bound on its calls shows that growing the buffer comes to an end.
  EXPECT_EQ(cl::own_executable_path([](wchar_t*, DWORD) -> DWORD { return 0; }), std::nullopt);
  EXPECT_EQ(cl::own_executable_path([&](wchar_t*, DWORD size) { ++calls; return size; }), std::nullopt);
  EXPECT_LT(calls, 20);
}

struct Started {
  std::wstring program;
  std::wstring command_line;
};

// An absent own_path or arguments stands for a value that could not be read. An absent started
// means that no start may be attempted; with start_works false the attempt is made once and fails.
struct DecisionCase {
  const char* situation;
  std::optional<std::wstring> own_path;
  std::optional<Arguments> arguments;
  bool start_works;
  std::optional<Started> started;
  bool error_shown;
};

TEST(Launch, StartsTheClientBesideItOrShowsTheErrorAndAlwaysEndsWithZero) {
  const std::wstring own = L"C:\\Old Place\\vantrel-desktop.exe";
  const std::wstring client = L"C:\\Old Place\\korvane-desktop.exe";
  const DecisionCase cases[] = {
      {"login entry", own, Arguments{L"--vantrel-login"}, true,
       Started{client, L"\"" + client + L"\" --vantrel-login"}, false},
      {"no arguments", own, Arguments{}, true, Started{client, L"\"" + client + L"\""}, false},
      {"client cannot be started", own, Arguments{L""}, false, Started{client, L"\"" + client + L"\" \"\""}, true},
      {"own path unknown", std::nullopt, Arguments{}, true, std::nullopt, true},
      {"own path names no folder", L"vantrel-desktop.exe", Arguments{}, true, std::nullopt, true},
      {"arguments unreadable", own, std::nullopt, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    std::vector<Started> starts;
    int errors = 0;
    cl::System system{
        [&] { return c.own_path; },
        [&] { return c.arguments; },
        [&](const std::wstring& program, const std::wstring& line) {
          starts.push_back({program, line});
          return c.start_works;
        },
        [&] { ++errors; },
    };
    EXPECT_EQ(cl::launch(system), 0);
    ASSERT_EQ(starts.size(), c.started ? 1u : 0u);
    if (c.started) {
      EXPECT_EQ(starts[0].program, c.started->program);
      EXPECT_EQ(starts[0].command_line, c.started->command_line);
    }
    EXPECT_EQ(errors, c.error_shown ? 1 : 0);
  }
}

// --- The real launcher under wine -----------------------------------------

struct Handle {
  // Null is the one empty state. CreateFileW reports failure with INVALID_HANDLE_VALUE and other
  // calls with null, so the constructor folds both into null; copying is barred because two owners
  // would close the same handle twice.
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

std::string read_file(const std::wstring& path) {
  // The wide sharing mode lets a file be read while another process still has it open. A missing
  // file reads the same as an empty one.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.h) return {};
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Guards against a hang only; nothing here measures how long anything took.
constexpr DWORD kPatience = 30'000;

template <typename Ready>
bool wait_until(Ready ready) {
  // 30000 / 20 gives up to 1500 tries. The check after the loop catches a condition that came true
  // during the last sleep.
  for (DWORD waited = 0; waited < kPatience; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Without this skip the recursion would enter the same folder again or climb to its parent.
      // `continue` still runs the loop condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The open search would keep the folder in use, and RemoveDirectoryW takes only an empty
    // folder, so both the contents and the search have to go first.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

struct ClientRun {
  DWORD exit_code = 1;
  json record;
  std::string standard_output;
};

// A folder that holds a copy of the launcher (and, unless told otherwise, the
// stand-in as korvane-desktop.exe), and a separate working folder.
class LauncherFolder : public ::testing::Test {
 protected:
  // Blanks and non-ASCII letters in the folder names put each run through quoting and wide text.
  // The process id keeps test processes running side by side apart, and a working folder apart
  // from the program folder shows which of the two the client inherits.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"korvane launcher \u65e5\u7a0b " + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    working_ = root_ + L"\\working folder";
    ASSERT_TRUE(CreateDirectoryW(working_.c_str(), nullptr));
    folder_ = root_ + L"\\install \u00fc";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }

  void TearDown() override { remove_tree(root_); }

  void install(bool with_client) {
    ASSERT_TRUE(CopyFileW(kLauncherExe.c_str(), launcher().c_str(), FALSE));
    if (with_client) {
      ASSERT_TRUE(CopyFileW(kStandinExe.c_str(), client().c_str(), FALSE));
    }
  }

  std::wstring launcher() const { return folder_ + L"\\vantrel-desktop.exe"; }
  std::wstring client() const { return folder_ + L"\\korvane-desktop.exe"; }

  // Starts the launcher as a shell would, with `tail` after the program name.
  void start(const std::wstring& tail, HANDLE standard_output, PROCESS_INFORMATION& process) {
    std::wstring line = L"\"" + launcher() + L"\"" + (tail.empty() ? L"" : L" " + tail);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = standard_output;
    startup.hStdError = standard_output;
    // CreateProcessW may write into the command line, so it gets a mutable buffer. Handles have to
    // be inherited for the standard output to reach the child. A failed assertion leaves just this
    // helper, which is why callers look at the process handle afterwards.
    ASSERT_TRUE(CreateProcessW(launcher().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, working_.c_str(),
                               &startup, &process))
        << GetLastError();
  }

  // Runs the launcher with the stand-in beside it. The stand-in holds on
  // until released, so the launcher must end while its client still runs.
  ClientRun run(const std::wstring& tail) {
    ClientRun result;
    std::wstring release = L"korvane-standin-release-" + std::to_wstring(GetCurrentProcessId());
    Handle released(CreateEventW(nullptr, TRUE, FALSE, release.c_str()));
    SetEnvironmentVariableW(L"KORVANE_STANDIN_RELEASE", release.c_str());
    SetEnvironmentVariableW(L"KORVANE_STANDIN_PROBE", L"probe \u65e5\u7a0b");
    // A record left by an earlier run would end the wait below too soon.
    DeleteFileW((folder_ + L"\\record.json").c_str());

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    std::wstring output_path = root_ + L"\\stdout.txt";
    Handle output(CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_ALWAYS, 0, nullptr));
    EXPECT_TRUE(output.h);

    PROCESS_INFORMATION process{};
    start(tail, output.h, process);
    Handle launcher_process(process.hProcess), launcher_thread(process.hThread);
    if (!launcher_process.h) return result;
    EXPECT_EQ(WaitForSingleObject(launcher_process.h, kPatience), WAIT_OBJECT_0)
        << "the launcher waited for its client";
    GetExitCodeProcess(launcher_process.h, &result.exit_code);

    std::wstring record_path = folder_ + L"\\record.json";
    EXPECT_TRUE(wait_until([&] { return exists(record_path); })) << "the client never started";
    std::string text = read_file(record_path);
    result.record = json::parse(text.empty() ? "{}" : text);

    SetEvent(released.h);
    if (result.record.contains("pid")) {
      // The client must be gone before the output is read and before the next run deletes the
      // record and creates an event of the same name; an event still held open would be the old
      // one, already set.
      Handle client_process(OpenProcess(SYNCHRONIZE, FALSE, result.record["pid"].get<DWORD>()));
      if (client_process.h) WaitForSingleObject(client_process.h, kPatience);
    }
    output.reset();
    result.standard_output = read_file(output_path);
    return result;
  }

  std::wstring root_, working_, folder_;
};

struct ForwardCase {
  const char* name;
  std::wstring tail;
  Arguments expected;
};

// The tails are raw command-line text. In the trailing_backslashes case two backslashes before the
// closing quote read as one, while a single one before a blank stays as it is.
const ForwardCase kForwardCases[] = {
    {"none", L"", {}},
    {"older_login_entry", L"--vantrel-login", {L"--vantrel-login"}},
    {"blanks", L"\"a b\"   c\t\"  \"", {L"a b", L"c", L"  "}},
    {"embedded_quotes", L"\"say \\\"hi\\\"\" x\\\"y \\\"\\\"", {L"say \"hi\"", L"x\"y", L"\"\""}},
    {"trailing_backslashes", L"\"C:\\my dir\\\\\" C:\\plain\\ \"\\\\\"", {L"C:\\my dir\\", L"C:\\plain\\", L"\\"}},
    {"empty_strings", L"\"\" \"\"", {L"", L""}},
    {"non_ascii", L"\"\u65e5\u7a0b \u00fc\" \u00fc", {L"\u65e5\u7a0b \u00fc", L"\u00fc"}},
};

TEST_F(LauncherFolder, ClientReceivesTheSameSeparateArguments) {
  install(true);
  for (const auto& c : kForwardCases) {
    SCOPED_TRACE(c.name);
    ClientRun r = run(c.tail);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.record["shellArgs"], as_json(c.expected)) << r.record["commandLine"];
    EXPECT_EQ(r.record["crtArgs"], as_json(c.expected)) << r.record["commandLine"];
  }
}

TEST_F(LauncherFolder, ClientInheritsEnvironmentWorkingFolderAndStandardHandles) {
  install(true);
  ClientRun r = run(L"--vantrel-login");
  EXPECT_EQ(r.record["probe"], "probe \u65e5\u7a0b");
  EXPECT_EQ(r.record["cwd"], utf8(working_));
  EXPECT_EQ(r.record["stdoutWritten"], true);
  EXPECT_EQ(r.standard_output, "stand-in output\n");
  EXPECT_EQ(r.record["commandLine"], utf8(L"\"" + client() + L"\" --vantrel-login"));
}

struct Dialog {
  HWND window = nullptr;
  DWORD process = 0;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM context) {
  auto* dialog = reinterpret_cast<Dialog*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  // "#32770" is the system's dialog class, which message boxes use. The process check leaves out
  // dialogs of other programs, and the visible check a box not yet on show. Returning FALSE ends
  // the enumeration.
  if (owner == dialog->process && std::wstring(cls) == L"#32770" && IsWindowVisible(window)) {
    dialog->window = window;
    return FALSE;
  }
  return TRUE;
}

struct DialogContents {
  std::vector<std::wstring> texts;
  std::vector<int> buttons;
};

BOOL CALLBACK read_child(HWND child, LPARAM context) {
  auto* contents = reinterpret_cast<DialogContents*>(context);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  std::wstring text(512, L'\0');
  text.resize(GetWindowTextW(child, text.data(), static_cast<int>(text.size())));
  if (lstrcmpiW(cls, L"Button") == 0) {
    contents->buttons.push_back(GetDlgCtrlID(child));
  } else if (lstrcmpiW(cls, L"Static") == 0) {
    if (!text.empty()) contents->texts.push_back(text);
  }
  return TRUE;
}

TEST_F(LauncherFolder, AloneItShowsTheErrorBoxAndEndsWithZeroOnceClosed) {
  install(false);
  PROCESS_INFORMATION process{};
  start(L"--vantrel-login", nullptr, process);
  Handle launcher_process(process.hProcess), launcher_thread(process.hThread);
  ASSERT_TRUE(launcher_process.h);

  Dialog dialog{nullptr, process.dwProcessId};
  ASSERT_TRUE(wait_until([&] {
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&dialog));
    return dialog.window != nullptr;
  })) << "no message box appeared";

  wchar_t caption[64] = {};
  GetWindowTextW(dialog.window, caption, 64);
  EXPECT_STREQ(caption, L"Korvane");
  DialogContents contents;
  EnumChildWindows(dialog.window, read_child, reinterpret_cast<LPARAM>(&contents));
  EXPECT_EQ(contents.texts, std::vector<std::wstring>{
                                L"请完整解压 Korvane 更新包。korvane-desktop.exe 必须与旧入口放在同一文件夹。"});
  EXPECT_EQ(contents.buttons, std::vector<int>{IDOK});
  // A timeout of zero asks without waiting; the answer must be that the launcher still runs while
  // its box is open.
  EXPECT_EQ(WaitForSingleObject(launcher_process.h, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher must wait for the box to be closed";

  // This is the message a click on OK sends. Posting it returns at once, where sending would wait
  // for the other process to handle it.
  PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(launcher_process.h, kPatience), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(launcher_process.h, &exit_code);
  EXPECT_EQ(exit_code, 0u);
}

// --- What the launcher file carries ---------------------------------------

TEST(LauncherFile, IsA64BitWindowsGuiProgram) {
  std::string image = read_file(kLauncherExe);
  ASSERT_GT(image.size(), 0x200u);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  // The second header lies at an offset read from the file, so the range is checked before it is
  // copied. Copying also avoids reading the structure at an unaligned address.
  ASSERT_LT(static_cast<std::size_t>(dos.e_lfanew) + sizeof nt, image.size());
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

class LauncherResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the launcher's code does not run and its imports are not resolved.
    module_ = LoadLibraryExW(kLauncherExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    auto* data = static_cast<const char*>(LockResource(loaded));
    // Resources are binary and may hold zero bytes, so the size comes from the module. The memory
    // belongs to the module and must be copied before that is freed.
    return std::string(data, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

struct ResourceKey {
  std::uintptr_t type;
  std::uintptr_t name;
  WORD language;
  auto operator<=>(const ResourceKey&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ResourceKey& k) {
  return out << "{type " << k.type << ", id " << k.name << ", language " << k.language << "}";
}

// Enumeration goes down three levels, from types to names to languages, and the context carries
// the one set through each of them. TRUE keeps it going.
BOOL CALLBACK collect_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
  auto* keys = reinterpret_cast<std::set<ResourceKey>*>(context);
  // Named (string) resources are recorded as 0 and would fail the check.
  keys->insert({IS_INTRESOURCE(type) ? reinterpret_cast<std::uintptr_t>(type) : 0,
                IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0, language});
  return TRUE;
}

BOOL CALLBACK collect_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  EnumResourceLanguagesW(module, type, name, collect_language, context);
  return TRUE;
}

BOOL CALLBACK collect_type(HMODULE module, LPWSTR type, LONG_PTR context) {
  EnumResourceNamesW(module, type, collect_name, context);
  return TRUE;
}

TEST_F(LauncherResources, HoldOnlyManifestIconGroupAndVersionInLanguage1033) {
  std::set<ResourceKey> keys;
  EnumResourceTypesW(module_, collect_type, reinterpret_cast<LONG_PTR>(&keys));
  // Type 24 is the manifest, 14 the icon group, 16 the version and 3 a single icon image; with six
  // images that makes 9 keys. An extra or missing resource fails the comparison.
  std::set<ResourceKey> expected{{24, 1, 1033}, {14, 32512, 1033}, {16, 1, 1033}};
  for (std::uintptr_t id = 1; id <= 6; ++id) expected.insert({3, id, 1033});
  EXPECT_EQ(keys, expected);
}

TEST_F(LauncherResources, ManifestDependsOnCommonControls6AndDeclaresNothingElse) {
  std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* wanted :
       {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "processorArchitecture=\"*\"",
        "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"", "type=\"win32\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
  for (const char* unwanted : {"trustInfo", "requestedExecutionLevel", "dpiAware", "compatibility", "<application"}) {
    EXPECT_EQ(manifest.find(unwanted), std::string::npos) << unwanted;
  }
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = manifest.find(needle); at != std::string::npos; at = manifest.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  // The tag is cut before its attributes. A single match means that the dependency names its
  // assembly and the manifest gives no identity of its own.
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
}

#pragma pack(push, 2)
// Two-byte packing keeps GroupEntry at 4 + 4 + 4 + 2 = 14 bytes, its size in the resource; default
// alignment would pad it to 16 and shift each later entry.
struct GroupHeader {
  WORD reserved, type, count;
};
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct FileEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes, offset;
};
#pragma pack(pop)

TEST_F(LauncherResources, IconGroupHoldsTheSixPngImagesOfTheProgramIcon) {
  std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  ASSERT_EQ(header.count, 6);
  ASSERT_EQ(group.size(), sizeof header + 6 * sizeof(GroupEntry));

  std::ifstream ico_file(korvane::testing::source_path("config/icons/icon.ico"), std::ios::binary);
  std::string ico((std::istreambuf_iterator<char>(ico_file)), std::istreambuf_iterator<char>());
  ASSERT_GT(ico.size(), 6 + 6 * sizeof(FileEntry));

  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    GroupEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    // One byte cannot hold 256, so the icon format writes 0 for it.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // The checks below read up to byte 25. In a PNG the signature and the first chunk's length and
    // type take 8 + 4 + 4 = 16 bytes, followed by width at 16, height at 20, bit depth at 24 and
    // colour type at 25.
    ASSERT_GT(image.size(), 26u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto big_endian = [&](std::size_t at) {
      // The cast to unsigned bytes comes first, as a negative char would spread its sign over the
      // higher bits. The bytes 0, 0, 1, 0 give 256.
      return (std::uint32_t(std::uint8_t(image[at])) << 24) | (std::uint32_t(std::uint8_t(image[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(image[at + 2])) << 8) | std::uint32_t(std::uint8_t(image[at + 3]));
    };
    EXPECT_EQ(big_endian(16), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(big_endian(20), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(image[24], 8) << "bit depth";
    EXPECT_EQ(image[25], 6) << "colour type: RGBA";

    FileEntry source;
    std::memcpy(&source, ico.data() + 6 + i * sizeof source, sizeof source);
    EXPECT_EQ(image, ico.substr(source.offset, source.bytes)) << "differs from config/icons/icon.ico";
  }
}

TEST(LauncherVersion, CarriesTheSharedVersionBlock) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(kLauncherExe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kLauncherExe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointers returned lead into block, which therefore has to outlive them.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each value packs two 16-bit numbers, so 0x00000002 is 0 and 2, and 0x000E0000 is 14 and 0:
  // version 0.2.14.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x000E0000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000002u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x000E0000u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_EQ(length, 4u) << "exactly one string table";
  EXPECT_EQ(translation[0], 0x0000) << "language neutral";
  EXPECT_EQ(translation[1], 1200) << "UTF-16";

  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } strings[] = {
      {L"CompanyName", L"vantrel"},   {L"FileDescription", L"Korvane Desktop"}, {L"FileVersion", L"0.2.14"},
      {L"ProductName", L"Korvane Desktop"}, {L"ProductVersion", L"0.2.14"},
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(utf8(s.key));
    wchar_t* value = nullptr;
    // The table's name is the language and code page pair in hexadecimal: language 0000 and code
    // page 04b0, which is 1200.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + s.key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, s.value);
  }
}

}  // namespace

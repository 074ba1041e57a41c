// One instance per identifier: a second launch, a process of its own, hands
// its arguments and working folder to the running shell and ends with 0.
#include "shell/win32/single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "launch.h"
#include "shell/win32/shell_thread.h"
#include "shell/win32/system_text.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::win32;
using namespace korvane::shell::win32::testing;
namespace fs = std::filesystem;

// The drive is put in front of the path set at build time, which makes it a full Windows path for
// CreateProcessW.
const std::wstring kSecondLaunch = wide(std::string("Z:") + KORVANE_SECOND_LAUNCH_EXE);

// What the hooks saw. They run on the shell's thread while the test reads on its own, so the
// fields are used under `lock`, and `done` tells the test when to look.
struct Received {
  std::mutex lock;
  std::vector<std::string> order;  // "links" and "instance", as they came
  std::vector<std::string> links;
  std::vector<std::string> args;
  std::string cwd;
  std::promise<void> done;
};

// The hooks keep a reference to `received`, so it must outlive the shell; the tests declare it
// before their ShellThread.
ShellHooks recording(Received& received) {
  ShellHooks hooks;
  hooks.open_urls = [&](Shell&, const std::vector<std::string>& links) {
    std::lock_guard hold(received.lock);
    received.order.push_back("links");
    received.links = links;
  };
  hooks.second_instance = [&](Shell&, const std::vector<std::string>& args, const std::string& cwd) {
    {
      // The lock is released before the promise is set, so the test does not wake up only to wait
      // for it.
      std::lock_guard hold(received.lock);
      received.order.push_back("instance");
      received.args = args;
      received.cwd = cwd;
    }
    received.done.set_value();
  };
  return hooks;
}

// Starts the second launch with `args` in `folder` and answers its exit status.
DWORD second_launch(const std::string& identifier, const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::wstring> wide_args;
  for (const auto& arg : args) wide_args.push_back(wide(arg));
  // Joins the arguments into one line, quoted so that the started program splits it into the same
  // arguments again. CreateProcessW may write to that line, hence the modifiable string.
  std::wstring command = compat_launcher::client_command_line(kSecondLaunch, wide_args);
  // The child inherits this process's environment and reads the identifier of the shell it should
  // find from there.
  SetEnvironmentVariableW(L"KORVANE_TEST_IDENTIFIER", wide(identifier).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(kSecondLaunch.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return 0xFFFFFFFF;
  // If the child is still running after 60 s, the status read below is STILL_ACTIVE, not 0. A
  // child that never started gives 0xFFFFFFFF and an unreadable status 0xFFFFFFFE, so the failures
  // stay apart.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0xFFFFFFFE;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

struct LaunchCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> links;  // what open_urls is to receive
};

class SecondLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(SecondLaunch, HandsOverItsArgumentsAndEndsWithZero) {
  const LaunchCase& c = GetParam();
  // A new identifier for each case, so that a launch can only find the shell of its own test.
  const std::string identifier = unique_identifier("instance");
  Received received;
  auto handed = received.done.get_future();
  ShellThread running(config_for(identifier), recording(received));
  ASSERT_TRUE(running.started().ok()) << running.started().error();

  // The blanks in the name check that the working folder is carried over whole.
  const fs::path folder = fs::temp_directory_path() / ("korvane second " + std::to_string(GetTickCount64()));
  fs::create_directories(folder);
  EXPECT_EQ(second_launch(identifier, c.args, folder), 0u);
  // The child's exit does not prove that the hook has already run, so the test waits for it
  // separately.
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  std::lock_guard hold(received.lock);
  ASSERT_FALSE(received.args.empty());
  // Compared as files and not as text, since one path can be spelled in several ways. The other
  // arguments must match exactly.
  EXPECT_TRUE(fs::equivalent(fs::path(wide(received.args[0])), fs::path(kSecondLaunch)));
  EXPECT_EQ(std::vector<std::string>(received.args.begin() + 1, received.args.end()), c.args);
  EXPECT_TRUE(fs::equivalent(fs::path(wide(received.cwd)), folder));
  EXPECT_EQ(received.links, c.links);
  // Without a link open_urls is not called at all, rather than called with an empty list; with one
  // it comes before second_instance.
  if (c.links.empty()) {
    EXPECT_EQ(received.order, std::vector<std::string>{"instance"});
  } else {
    EXPECT_EQ(received.order, (std::vector<std::string>{"links", "instance"}));
  }
  fs::remove_all(folder);
}

// The third case gathers what is easily lost on a command line: a blank, inner quotes, a backslash
// just before the closing quote, an empty argument, and text outside ASCII with one character that
// takes two UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondLaunch,
    ::testing::Values(
        LaunchCase{"a_link", {"korvane-desktop://connect/6f1c2a?claim=abc"},
                   {"korvane-desktop://connect/6f1c2a?claim=abc"}},
        LaunchCase{"the_older_scheme_in_capitals", {"VANTREL-desktop://wake"}, {"vantrel-desktop://wake"}},
        LaunchCase{"blanks_quotes_and_other_scripts",
                   {"two words", "say \"hi\"", "trailing\\", "\xe4\xb8\xad\xe6\x96\x87 \xc3\xbc\xf0\x9f\x98\x80", "",
                    "--korvane-login"},
                   {}},
        LaunchCase{"no_arguments", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Handover, TextRoundTripsAndAnythingElseIsRefused) {
  const Handover handover{{"C:\\a b\\korvane.exe", "\"x\"", "\xc3\xbc"}, "C:\\Users\\\xe4\xb8\xad"};
  auto back = parse_handover(handover_text(handover));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, handover.args);
  EXPECT_EQ(back->cwd, handover.cwd);
  // Refused in turn: no JSON, an array, an argument that is not text, a folder that is not text,
  // missing arguments, and a member given twice.
  for (const char* text : {"", "[]", "{\"args\":[1],\"cwd\":\"x\"}", "{\"args\":[],\"cwd\":3}", "{\"cwd\":\"x\"}",
                           "{\"args\":[],\"cwd\":\"x\",\"args\":[]}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_handover(text));
  }
}

TEST(Handover, TheRunningInstanceRefusesForeignOrOversizedMessages) {
  const std::string identifier = unique_identifier("refuse");
  Received received;
  ShellThread running(config_for(identifier), recording(received));
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  // Message-only windows are found only under HWND_MESSAGE. The class is shared by all shells, and
  // the title holds the identifier that tells them apart.
  HWND target = FindWindowExW(HWND_MESSAGE, nullptr, kHandoverClass, wide(identifier).c_str());
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(same_user_window(target));

  const std::string text = handover_text({{"korvane.exe"}, "C:\\"});
  // One byte more than the limit.
  const std::string big(kMaxHandover + 1, ' ');
  struct Message {
    const char* name;
    ULONG_PTR tag;
    const std::string* body;
    // Each message breaks one rule and keeps the others, so a refusal can be put down to that
    // rule.
    bool with_sender;
  } messages[] = {{"another_tag", 1, &text, true},
                  {"too_large", kHandoverTag, &big, true},
                  {"no_sender_window", kHandoverTag, &text, false}};
  for (const Message& m : messages) {
    SCOPED_TRACE(m.name);
    COPYDATASTRUCT data{m.tag, static_cast<DWORD>(m.body->size()), const_cast<char*>(m.body->data())};
    DWORD_PTR answer = 0;
    // This test's thread has no window of its own; a message-only one stands
    // in as the sender where one is wanted.
    HWND sender = m.with_sender ? CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                  nullptr, nullptr)
                                : nullptr;
    // A result other than 0 means that the window handled the message in time; `answer` then holds
    // what its handler returned. The two are checked separately, so a timeout is not taken for a
    // refusal.
    ASSERT_NE(SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                  reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE));
    if (sender) DestroyWindow(sender);
  }
  (void)running.shell().ui().call([] {});
  // The empty UI job above has gone through the shell's thread first, so a hook already queued
  // there would have left its mark by now.
  std::lock_guard hold(received.lock);
  EXPECT_TRUE(received.order.empty());
}

}  // namespace

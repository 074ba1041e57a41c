// The Windows backend's loop, windows and folders, for real under wine.
#include "shell/win32/win32_shell.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/win32/shell_thread.h"
#include "shell/win32/top_window.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::win32;
using namespace korvane::shell::win32::testing;

WindowSpec window_named(std::string label, bool close_hides) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.page = "index.html";
  // Reads spec.label because label has already been moved from.
  spec.title = "Korvane " + spec.label;
  spec.size = {320, 240};
  spec.close_hides = close_hides;
  return spec;
}

HWND handle_of(const Window& window) { return reinterpret_cast<HWND>(window.native_handle().value()); }

// A posted message and the executor's wake-up share the thread's queue, so a
// job queued after the post runs after the message was handled.
void settle(Shell& shell) { (void)shell.ui().call([] {}); }

TEST(Win32Loop, JobsRunOnTheLoopsThreadAndFailCleanlyOnceItEnded) {
  ShellThread running(config_for(unique_identifier("loop")));
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  Shell& shell = running.shell();

  std::thread::id loop_thread;
  ASSERT_TRUE(shell.ui().call([&] { loop_thread = std::this_thread::get_id(); }).ok());
  EXPECT_NE(loop_thread, std::this_thread::get_id());

  // Each caller writes a slot of its own and the vector does not grow, so no lock is needed. A job
  // that never ran would leave the default id, which matches no running thread.
  std::vector<std::thread::id> seen(8);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] { (void)shell.ui().call([&, i] { seen[i] = std::this_thread::get_id(); }); });
  for (auto& caller : callers) caller.join();
  for (const auto& id : seen) EXPECT_EQ(id, loop_thread);

  // The outer job is already on the loop's thread. The inner call must run in place, since waiting
  // there for a queued job would block the loop that has to run it. 41 + 1 gives 42.
  auto nested = shell.ui().call([&]() -> Result<int> { return shell.ui().call([] { return 41; }).value() + 1; });
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested.value(), 42);
  // An exception thrown in a job comes back to the caller as the error text.
  EXPECT_EQ(shell.ui().call([]() -> Result<void> { throw std::runtime_error("gone"); }).error(), "gone");

  // The exit code passed to stop comes back from it. From then on a call must return an error;
  // waiting for a loop that has ended would never finish.
  EXPECT_EQ(running.stop(7), 7);
  EXPECT_EQ(shell.ui().call([] { return 1; }).error(), kUiStopped);
  EXPECT_EQ(shell.create_window(window_named("late", false)).error(), kUiStopped);
  EXPECT_FALSE(shell.window("control"));
}

TEST(Win32Windows, ShowHideFocusAndTheNativeWindowByLabel) {
  auto config = config_for(unique_identifier("windows"));
  config.control_window = window_named("control", true);
  ShellThread running(config);
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  Shell& shell = running.shell();

  auto control = shell.window("control");
  ASSERT_TRUE(control);
  const HWND native = handle_of(*control);
  ASSERT_NE(native, nullptr);
  wchar_t type[64] = {};
  GetClassNameW(native, type, 64);
  EXPECT_STREQ(type, kTopWindowClass);
  EXPECT_EQ(control->is_visible().value(), false);  // created hidden before the set-up

  ASSERT_TRUE(control->show().ok());
  EXPECT_EQ(control->is_visible().value(), true);
  EXPECT_TRUE(IsWindowVisible(native));
  EXPECT_TRUE(control->focus().ok());
  ASSERT_TRUE(control->hide().ok());
  EXPECT_FALSE(IsWindowVisible(native));

  auto geometry = control->geometry();
  ASSERT_TRUE(geometry.ok()) << geometry.error();
  // Only a lower bound, so a window wider than the 320 asked for also passes.
  EXPECT_GE(geometry.value().width, 320);
  EXPECT_GT(control->scale_factor().value(), 0.0);
  EXPECT_EQ(control->run_script("1").error(), kNoWebView);
  // A label names one window, so a second "control" is refused.
  EXPECT_FALSE(shell.create_window(window_named("control", false)).ok());
  EXPECT_EQ(running.stop(), 0);
}

TEST(Win32Windows, CloseRequestsHideKeepOrCloseAndAreReported) {
  // Filled by the hook on the loop's thread and read by the test, hence the lock. It is declared
  // before running, so it outlives the shell that reports into it.
  struct Seen {
    std::mutex lock;
    std::vector<std::string> events;
  } seen;
  auto config = config_for(unique_identifier("close"));
  config.control_window = window_named("control", true);
  ShellHooks hooks;
  hooks.window_event = [&](Shell&, WindowEvent& event) {
    std::lock_guard hold(seen.lock);
    seen.events.push_back(event.label + (event.kind == WindowEventKind::destroyed ? " destroyed" : " close"));
    // The hook answers through the event itself: this flag keeps "pinned" open, while the other
    // windows follow their own close_hides.
    if (event.label == "pinned") event.prevent_close = true;
  };
  ShellThread running(config, hooks);
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  Shell& shell = running.shell();

  auto control = shell.window("control");
  auto pinned = shell.create_window(window_named("pinned", false));
  auto other = shell.create_window(window_named("wallpaper-1", false));
  ASSERT_TRUE(control && pinned.ok() && other.ok());
  for (const Window* window : {&*control, &pinned.value(), &other.value()}) ASSERT_TRUE(window->show().ok());

  // Taken before the close, so that the destroyed window can still be checked by its old handle.
  const HWND other_native = handle_of(other.value());
  // Posted rather than sent, so the three requests queue in this order and settle returns once
  // they are handled.
  for (const Window* window : {&*control, &pinned.value(), &other.value()})
    PostMessageW(handle_of(*window), WM_CLOSE, 0, 0);
  settle(shell);

  EXPECT_EQ(control->is_visible().value(), false);  // hidden, still there
  EXPECT_TRUE(shell.window("control"));
  EXPECT_EQ(pinned.value().is_visible().value(), true);  // the hook kept it
  EXPECT_FALSE(shell.window("wallpaper-1"));
  EXPECT_FALSE(IsWindow(other_native));
  // The wrapper outlives its window; using it then gives an error.
  EXPECT_FALSE(other.value().show().ok());
  {
    std::lock_guard hold(seen.lock);
    // Hiding and keeping end with the close event. Only the third window, which neither hides nor
    // is pinned, goes on to be destroyed, which makes four events.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"control close", "pinned close", "wallpaper-1 close",
                                                     "wallpaper-1 destroyed"}));
  }
  EXPECT_EQ(running.stop(3), 3);
}

TEST(Win32Folders, ApplicationDataFolderIsAbsoluteAndNamedForTheIdentifier) {
  const std::string identifier = unique_identifier("folder");
  ShellThread running(config_for(identifier));
  ASSERT_TRUE(running.started().ok()) << running.started().error();
  auto folder = running.shell().app_data_dir();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder.value().is_absolute());
  EXPECT_EQ(folder.value().filename(), std::filesystem::path(identifier));
  EXPECT_EQ(running.stop(), 0);
}

TEST(Win32Opener, OpensOnlyHttpsAddresses) {
  for (const char* url : {"http://example.com/", "file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe",
                          "https:notepad.exe", "https://example.com/a b", "calc", "ms-settings:"}) {
    SCOPED_TRACE(url);
    auto opened = open_https_url(url);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), std::string("Only https addresses are opened: ") + url);
  }
}

}  // namespace

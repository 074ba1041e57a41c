/*
 * Checks that host jobs passed through the adapter run on the shell's UI thread, and that a caller
 * waiting for a job gets an error instead of hanging once the UI loop has ended.
 */
#include "shell/host/ui_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"

namespace {

using namespace korvane;
using namespace korvane::shell;

TEST(HostUiThread, HostJobsRunOnTheShellsUiThread) {
  fake::FakeShell fake(shell::testing::config_named("test"));
  fake.start();
  HostUiThread ui(fake.shell().ui());
  auto on_ui_thread = host::on_ui(ui, [&]() -> Result<bool> { return fake.shell().ui().on_ui_thread(); });
  ASSERT_TRUE(on_ui_thread.ok()) << on_ui_thread.error();
  EXPECT_TRUE(on_ui_thread.value());
  EXPECT_EQ(fake.stop(), 0);
}

TEST(HostUiThread, AJobDroppedByTheEndingLoopAndALateJobFailTheirWaiters) {
  std::promise<void> queued;
  UiExecutor executor([&] { queued.set_value(); });  // this thread is the UI thread
  HostUiThread ui(executor);

  // Waits on another thread, since this one is the UI thread and must stay free to close the
  // executor.
  auto waiter = std::async(std::launch::async, [&] { return host::on_ui(ui, []() -> Result<int> { return 1; }); });
  // Without this wait, close() could come first and the job would count as late, with the other
  // error.
  queued.get_future().wait();
  executor.close();
  EXPECT_EQ(waiter.get().error(), host::kUiClosed);

  auto late = std::async(std::launch::async, [&] { return host::on_ui(ui, []() -> Result<int> { return 1; }); });
  EXPECT_EQ(late.get().error(), kUiStopped);
}

}  // namespace

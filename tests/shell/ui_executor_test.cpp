/*
 * Checks that a job given to the UI executor runs on the UI thread and brings back its value or an
 * error text, and that nobody is left waiting once the loop has ended. Two tests go through a
 * FakeShell with a UI thread of its own. The one between them builds a bare executor on the test's
 * thread, so that it can choose the moment at which the loop ends.
 */
#include "shell/ui_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::testing;

TEST(UiExecutor, RunsJobsOnTheUiThreadAndHandsBackTheirResult) {
  fake::FakeShell fake(config_named("test"));
  fake.start();
  std::thread::id ui_thread;
  (void)fake.shell().ui().call([&] { ui_thread = std::this_thread::get_id(); });

  auto answer = fake.shell().ui().call([&]() -> Result<int> {
    EXPECT_EQ(std::this_thread::get_id(), ui_thread);
    // A job on the UI thread that asks the UI thread again runs inline
    // instead of waiting for itself.
    return fake.shell().ui().call([] { return 41; }).value() + 1;
  });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), 42);
  EXPECT_NE(ui_thread, std::this_thread::get_id());

  // The exception is caught on the UI thread and its text becomes the caller's error.
  auto thrown = fake.shell().ui().call([]() -> Result<void> { throw std::runtime_error("window vanished"); });
  EXPECT_EQ(thrown.error(), "window vanished");
  EXPECT_EQ(fake.stop(), 0);
}

TEST(UiExecutor, FailsEveryWaiterOnceTheLoopHasEnded) {
  std::promise<void> queued;
  UiExecutor ui([&] { queued.set_value(); });  // this thread is the UI thread

  std::atomic<bool> ran{false};
  auto waiter = std::async(std::launch::async, [&] { return ui.call([&] { ran = true; }); });
  // The callback fires when the job is queued. Closing before that would test a late call instead
  // of a dropped one.
  queued.get_future().wait();
  ui.close();  // the loop ends with the job still queued

  auto dropped = waiter.get();
  EXPECT_FALSE(ran);
  EXPECT_EQ(dropped.error(), kUiStopped);

  // Asked from another thread, because on the UI thread itself a call runs inline.
  auto late = std::async(std::launch::async, [&] { return ui.call([] { return 1; }); }).get();
  EXPECT_EQ(late.error(), kUiStopped);
}

TEST(UiExecutor, ShellCallsAfterTheEndFailInsteadOfHanging) {
  auto config = config_named("test");
  config.control_window = window_spec("control");
  fake::FakeShell fake(config);
  fake.start();
  auto window = fake.shell().window("control");
  ASSERT_TRUE(window);
  EXPECT_EQ(fake.stop(), 0);

  EXPECT_EQ(window->show().error(), kUiStopped);
  // A lookup has no error to give, so it answers with no window.
  EXPECT_FALSE(fake.shell().window("control"));
  EXPECT_EQ(fake.shell().create_window(window_spec("wallpaper-1")).error(), kUiStopped);
}

}  // namespace

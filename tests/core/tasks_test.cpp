/*
 * Exercises a group of named background tasks: starting them, waiting inside them, ending the
 * group and collecting what their bodies throw. Each test gives the group a sink that appends
 * report lines to a shared list. After end() returns, every task thread has been joined, which is
 * why the tests then read that list without taking its lock.
 */
#include "tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvane;
using std::chrono::hours;
using std::chrono::milliseconds;

struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The closure captures this, so the Reports object has to be declared before the group that
  // calls it and outlive it.
  tasks::Report sink() {
    return [this](const std::string& line) {
      std::lock_guard held(mutex);
      lines.push_back(line);
    };
  }
};

TEST(TaskGroup, EndingWakesEveryWaitAndJoinsEveryTaskBeforeItReturns) {
  Reports reports;
  tasks::TaskGroup group(reports.sink());
  std::atomic<int> woke{0};
  // Counts the bodies that have started, so that end() is not called before all three tasks are
  // running.
  std::atomic<int> waiting{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.spawn("monitor", [&] {
      ++waiting;
      // A wait returns false on a timeout and true once the group is ending. With an hour per
      // wait, the test finishes promptly only if end() wakes the sleepers.
      while (!group.wait_for(std::chrono::duration_cast<milliseconds>(hours(1)))) {
      }
      ++woke;
    }));
  }
  while (waiting < 3) std::this_thread::yield();
  group.end();
  EXPECT_EQ(woke, 3);  // every body has returned by now
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.ending());
}

TEST(TaskGroup, NothingStartsOnceTheGroupIsEnding) {
  Reports reports;
  tasks::TaskGroup group(reports.sink());
  group.end();
  bool ran = false;
  Result<void> started = group.spawn("pause", [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), tasks::kEnding);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(group.wait_for(milliseconds(0)));
}

TEST(TaskGroup, WhatABodyThrowsIsReportedWithItsNameAndOtherTasksGoOn) {
  Reports reports;
  tasks::TaskGroup group(reports.sink());
  std::atomic<bool> later{false};
  ASSERT_TRUE(group.spawn("command apply_snapshot", [] { throw std::runtime_error("out of memory"); }));
  // An int carries no message, so its line is just the name and "failed", without a colon and
  // text.
  ASSERT_TRUE(group.spawn("odd", [] { throw 7; }));
  ASSERT_TRUE(group.spawn("command desktop_status", [&] { later = true; }));
  group.end();
  EXPECT_TRUE(later);
  // The two failing tasks may report in either order, so the lines are sorted before they are
  // compared.
  std::sort(reports.lines.begin(), reports.lines.end());
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"command apply_snapshot failed: out of memory", "odd failed"}));
}

TEST(TaskGroup, ATaskLetsGoOfWhatItHoldsBeforeItCountsAsFinished) {
  Reports reports;
  tasks::TaskGroup group(reports.sink());
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  // The move makes the task's closure the only owner, so the weak pointer expires when the closure
  // is destroyed. running() may reach zero only after that.
  ASSERT_TRUE(group.spawn("command", [held = std::move(held)] {}));
  while (group.running() > 0) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());
  // Finished threads are joined as new ones start, so a long run of
  // commands does not pile up threads.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.spawn("command", [] {}));
  group.end();
  EXPECT_TRUE(reports.lines.empty());
}

}  // namespace

#pragma once

// The program's background work: every command task, every pause task of
// the tray and the monitor thread runs on a thread of its own, and the
// group they run in knows each of them. Ending the group refuses new work,
// wakes every wait and joins every thread, so no task runs on after the
// objects it uses are gone.
//
// A task cannot be interrupted from outside; whatever it waits for must end
// by itself once the program ends. The UI thread's door refuses jobs once
// the event loop has stopped, and the waits below and the relay calls look
// at `ending()`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "result.h"

namespace korvane::tasks {

// Where a thread reports what it could not handle: one complete line,
// without its line break.
using Report = std::function<void(const std::string& line)>;

// Lines to standard error, whole, whichever thread writes them.
Report standard_error();

inline constexpr const char* kEnding = "The program is ending";

class TaskGroup {
 public:
  explicit TaskGroup(Report report);
  ~TaskGroup();  // ends the group
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` on a new thread named `name` (in reports). Whatever the
  // body throws is caught there and reported as "<name> failed: <text>".
  // Fails with kEnding once the group is ending, or with the system's text
  // when no thread can be started.
  Result<void> spawn(std::string name, std::function<void()> body);

  // Sleeps for `duration`, less when the group starts ending meanwhile.
  // True when the group is ending.
  bool wait_for(std::chrono::milliseconds duration);

  bool ending() const { return ending_.load(std::memory_order_acquire); }
  // For waits outside the group (a relay call's transfer) to look at.
  const std::atomic<bool>& ending_flag() const { return ending_; }

  // Refuses new tasks, wakes every wait_for and joins every thread. Must not
  // be called from one of the group's own tasks.
  void end();

  // Tasks started and not yet finished.
  std::size_t running() const;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads whose body has returned; the caller holds mutex_.
  void reap();

  Report report_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Task> tasks_;
};

}  // namespace korvane::tasks

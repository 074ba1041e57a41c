/*
 * Runs each task on its own thread and keeps the thread in a list until it is joined. One mutex
 * guards that list and the change of the ending flag, so a spawn either gets its task in before
 * the end or is refused. Finished threads are joined at the next spawn, the rest by the end.
 */
#include "tasks.h"

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

namespace korvane::tasks {

Report standard_error() {
  return [](const std::string& line) {
    static std::mutex lock;
    std::lock_guard held(lock);
    std::cerr << line << '\n' << std::flush;
  };
}

TaskGroup::TaskGroup(Report report) : report_(std::move(report)) {}

TaskGroup::~TaskGroup() { end(); }

Result<void> TaskGroup::spawn(std::string name, std::function<void()> body) {
  std::lock_guard held(mutex_);
  if (ending()) return fail(kEnding);
  // The lock is already held here, as reap needs.
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto run = [this, name = std::move(name), body = std::move(body), done]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      report_(name + " failed: " + e.what());
    } catch (...) {
      report_(name + " failed");
    }
    // The body's captures go with it before the task counts as done.
    body = nullptr;
    // Set last, so a join made after seeing it waits only for the thread to exit.
    done->store(true, std::memory_order_release);
  };
  try {
    tasks_.push_back(Task{std::thread(std::move(run)), done});
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return success();
}

void TaskGroup::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock held(mutex_);
  return wake_.wait_for(held, duration, [this] { return ending(); });
}

void TaskGroup::end() {
  std::list<Task> joining;
  {
    std::lock_guard held(mutex_);
    // Set under the mutex so that a waiter between its check and its sleep cannot miss the
    // wake-up.
    ending_.store(true, std::memory_order_release);
    joining.swap(tasks_);
  }
  wake_.notify_all();
  // Joined without the mutex, since a task leaving wait_for must take it again first.
  for (Task& task : joining) task.thread.join();
}

std::size_t TaskGroup::running() const {
  std::lock_guard held(mutex_);
  std::size_t count = 0;
  for (const Task& task : tasks_) count += task.done->load(std::memory_order_acquire) ? 0 : 1;
  return count;
}

}  // namespace korvane::tasks

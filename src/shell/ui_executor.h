#pragma once

// The one door to the UI thread. Every window, tray and web-view call runs on
// the thread that owns the event loop; other threads hand it a job and wait.

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "result.h"
#include "ui_call.h"

namespace korvane::shell {

// What a waiter gets when its job can never run.
inline constexpr const char* kUiStopped =
    "The window system has stopped, so the request could not be carried out";

class UiExecutor {
 public:
  using Job = std::function<void()>;

  // `wake` is called (from any thread) after a job arrives in an empty queue;
  // the backend answers by calling run_pending() on the UI thread soon.
  explicit UiExecutor(std::function<void()> wake);

  // The calling thread becomes the UI thread.
  void bind_to_current_thread();
  bool on_ui_thread() const;

  // Queues a job. Answers false, dropping the job, once the loop has ended.
  bool post(Job job);

  // Runs `job` on the UI thread and gives its result: a Result<T> as it is,
  // any other value wrapped, void as success. Runs inline on the UI thread;
  // fails with kUiStopped when the loop ends before the job ran.
  template <class F>
  ui_call::ResultOf<F> call(F job) {
    auto queue = [this](Job task) -> Result<void> {
      if (!post(std::move(task))) return fail(kUiStopped);
      return success();
    };
    return ui_call::run_on_loop(on_ui_thread(), queue, std::move(job), kUiStopped);
  }

  // UI thread: runs the jobs queued so far; answers how many ran.
  std::size_t run_pending();

  // UI thread, when the loop has ended: drops the queued jobs (their waiters
  // fail) and refuses every later job.
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  std::atomic<std::thread::id> ui_thread_;
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

}  // namespace korvane::shell

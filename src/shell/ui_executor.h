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

namespace korvane::shell {

// What a waiter gets when its job can never run.
inline constexpr const char* kUiStopped =
    "The window system has stopped, so the request could not be carried out";

namespace detail {
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
template <class F>
using ResultOf = typename AsResult<std::invoke_result_t<F&>>::type;

template <class F>
ResultOf<F> run_as_result(F& job) {
  using Plain = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<Plain>) {
      job();
      return success();
    } else {
      return job();
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
}  // namespace detail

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
  detail::ResultOf<F> call(F job) {
    using R = detail::ResultOf<F>;
    if (on_ui_thread()) return detail::run_as_result(job);
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    // The queued job is the promise's only owner: dropped unrun, it breaks
    // the promise and so wakes the waiter below.
    bool queued = post([promise = std::move(promise), job = std::move(job)]() mutable {
      promise->set_value(detail::run_as_result(job));
    });
    if (!queued) return fail(kUiStopped);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return fail(kUiStopped);
    }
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

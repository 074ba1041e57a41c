#pragma once

// One way to run a job on the thread that owns an event loop and wait for
// its result, shared by the host's door to the UI thread (host::on_ui) and
// the shell's executor (shell::UiExecutor::call).

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "result.h"

namespace korvane::ui_call {

template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
// What a job's caller gets: a Result<T> as the job gives it, any other value
// wrapped, void as Result<void>.
template <class F>
using ResultOf = typename AsResult<std::invoke_result_t<F&>>::type;

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Runs the job here; a throw becomes a failure, since it must not unwind the
// loop's thread.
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

// Runs `job` once on the loop's thread and gives its result. On that thread
// itself it runs the job at once, since waiting there for the loop would
// never end. `post` queues a task on the loop or answers why it cannot; a
// queued task that is dropped unrun gives `dropped`.
template <class F, class Post>
ResultOf<F> run_on_loop(bool on_loop_thread, Post&& post, F job, const char* dropped) {
  using R = ResultOf<F>;
  if (on_loop_thread) return run_as_result(job);
  auto channel = std::make_shared<std::promise<R>>();
  std::future<R> answer = channel->get_future();
  auto shared_job = std::make_shared<F>(std::move(job));
  // The task holds the only reference to the channel: dropped unrun, it
  // breaks the promise, which wakes the waiter below.
  Result<void> posted = post([channel = std::move(channel), shared_job = std::move(shared_job)] {
    channel->set_value(run_as_result(*shared_job));
  });
  if (!posted.ok()) return fail(posted.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(dropped);
  }
}

}  // namespace korvane::ui_call

/*
 * Jobs from any thread gather in a mutex-guarded queue until the UI thread takes them as one
 * batch, or close() discards them.
 */
#include "shell/ui_executor.h"

namespace korvane::shell {

UiExecutor::UiExecutor(std::function<void()> wake)
    : wake_(std::move(wake)), ui_thread_(std::this_thread::get_id()) {}

void UiExecutor::bind_to_current_thread() { ui_thread_ = std::this_thread::get_id(); }

bool UiExecutor::on_ui_thread() const { return ui_thread_.load() == std::this_thread::get_id(); }

bool UiExecutor::post(Job job) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    was_empty = jobs_.empty();
    jobs_.push_back(std::move(job));
  }
  // Jobs queued behind the first need no wake: one run_pending() takes them all.
  if (was_empty) wake_();
  return true;
}

std::size_t UiExecutor::run_pending() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
  }
  // Run without the lock, so a job may itself post; the new job waits for the next batch.
  for (auto& job : batch) job();
  return batch.size();
}

void UiExecutor::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Destroyed here, outside the lock: each one fails its waiter.
  dropped.clear();
}

bool UiExecutor::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace korvane::shell

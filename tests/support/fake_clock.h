#pragma once

// A clock that moves only when the test says so. A sleep moves the monotonic
// clock by `sleep_advance` (none by default) and lets other threads run, so a
// loop that sleeps while it waits for another thread neither spins the test
// forever nor makes it slow.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "clock.h"

namespace korvane::testing {

class FakeClock final : public Clock {
 public:
  // Far enough from the clock's epoch that instants in the past exist.
  static constexpr Instant kStart = Instant{} + std::chrono::hours(24);

  Instant monotonic() override { return Instant{} + std::chrono::steady_clock::duration(ticks_.load()); }
  std::uint64_t wall_ms() override { return wall_ms_.load(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps_.fetch_add(1);
    if (sleep_advance_.load()) advance(duration);
    std::this_thread::yield();
  }

  void advance(std::chrono::steady_clock::duration by) {
    ticks_.fetch_add(by.count());
    wall_ms_.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(by).count()));
  }
  void set_wall_ms(std::uint64_t ms) { wall_ms_.store(ms); }
  void advance_on_sleep(bool on) { sleep_advance_.store(on); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{kStart.time_since_epoch().count()};
  std::atomic<std::uint64_t> wall_ms_{1'700'000'000'000};
  std::atomic<bool> sleep_advance_{false};
  std::atomic<int> sleeps_{0};
};

}  // namespace korvane::testing

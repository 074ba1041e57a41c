/*
 * Implements Clock on the standard library's clocks and hands out one shared instance.
 */
#include "clock.h"

#include <thread>

namespace korvane {
namespace {

class SystemClock final : public Clock {
 public:
  Instant monotonic() override { return std::chrono::steady_clock::now(); }

  std::uint64_t wall_ms() override {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A negative count cast to unsigned would become an enormous time, so it is clamped to zero.
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
  }

  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  // Created on first use; the language makes that initialisation thread-safe.
  static SystemClock clock;
  return clock;
}

}  // namespace korvane

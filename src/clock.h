#pragma once

// The host's readings of time, behind one seam so that tests decide what
// "now" is and never sleep. Window health and the age of an open delivery
// use the monotonic clock, which no clock change moves; delivery expiries
// are wall-clock milliseconds because the website sets them.

#include <chrono>
#include <cstdint>

namespace korvane {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant monotonic() = 0;
  // Milliseconds since the Unix epoch; 0 while the clock lies before it.
  virtual std::uint64_t wall_ms() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The system's clocks; lives for the whole process.
Clock& system_clock();

// How long ago `instant` was at `now`; zero for an instant after `now`.
inline std::chrono::steady_clock::duration age(Instant instant, Instant now) {
  return instant < now ? now - instant : std::chrono::steady_clock::duration::zero();
}

}  // namespace korvane

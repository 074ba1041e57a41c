// Measures the cadence of a 2 s setInterval in a hidden control window.
// Not a test: run it by hand under a display. KORVANE_PROBE_SECONDS sets the
// length (240 s); KORVANE_PROBE_THROTTLED=1 leaves the web view's
// hidden-page timer throttling on, for comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_support.h"
#include "shell/fake_support.h"

namespace {

using namespace korvane;
using namespace korvane::shell;

int probe_seconds() {
  const char* value = std::getenv("KORVANE_PROBE_SECONDS");
  return value ? std::atoi(value) : 240;
}

TEST(TimerProbe, HiddenControlWindowInterval) {
  bool throttled = std::getenv("KORVANE_PROBE_THROTTLED") != nullptr;
  shell::testing::GtkRun run;
  std::mutex mutex;
  std::vector<double> ticks;
  run.commands.add("tick", [&](const CommandCall& call) -> CommandOutcome {
    std::lock_guard lock(mutex);
    ticks.push_back(call.args["at"].get<double>());
    return json::Json();
  });
  run.config.control_window = shell::testing::window_spec("control", "timer.html");
  run.config.control_window->throttle_when_hidden = throttled;
  EXPECT_EQ(run.run([&](Shell&) { std::this_thread::sleep_for(std::chrono::seconds(probe_seconds())); }), 0);

  std::lock_guard lock(mutex);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < ticks.size(); ++i) gaps.push_back((ticks[i] - ticks[i - 1]) / 1000.0);
  ASSERT_FALSE(gaps.empty());
  auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
  double sum = 0;
  std::size_t late = 0;
  for (double gap : gaps) {
    sum += gap;
    if (gap > 2.5) ++late;
  }
  std::printf("%s, %d s: %zu ticks, interval min %.3f s, max %.3f s, mean %.3f s, %zu intervals over 2.5 s\n",
              throttled ? "throttling on" : "throttling off", probe_seconds(), ticks.size(), *low, *high,
              sum / static_cast<double>(gaps.size()), late);
}

}  // namespace

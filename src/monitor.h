#pragma once

// The monitor thread: for the life of the program it keeps the wallpaper
// windows in step with the displays and rewrites the evidence file. A pass
// synchronises the windows, then builds the status record and writes it to
// "current.json"; the next pass starts kMonitorInterval after the end of the
// last one. A failure is one line on the report and the loop goes on: there
// is no retry count, no back-off and no stop but the end of the program.
//
// It blocks while a pass waits for the mutation lock and the UI thread, so
// it runs on a plain thread of its own, never on the UI thread.

#include <chrono>
#include <functional>
#include <string>

#include "status.h"
#include "window_sync.h"

namespace korvane::host {

inline constexpr const char* kSyncFailed = "Desktop synchronization failed: ";
inline constexpr std::chrono::seconds kMonitorInterval{3};

using ReportLine = std::function<void(const std::string& line)>;

// One pass. A failed synchronisation does not skip the status record; a
// record that cannot be built is skipped without a word.
void monitor_pass(Wallpapers& app, StatusSource& source, const ReportLine& report);

// Sleeps for the given time, or less when the program ends meanwhile; true
// when it is ending.
using MonitorWait = std::function<bool(std::chrono::milliseconds)>;

// Runs passes, the first at once, until `wait` says the program is ending.
void run_monitor(Wallpapers& app, StatusSource& source, const ReportLine& report, const MonitorWait& wait);

}  // namespace korvane::host

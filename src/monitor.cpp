#include "monitor.h"

#include <exception>

namespace korvane::host {

void monitor_pass(Wallpapers& app, StatusSource& source, const ReportLine& report) {
  if (Result<void> synced = sync_windows(app); !synced) report(kSyncFailed + synced.error());
  Result<json::Json> record = status(app.state, app.ui, source);
  if (!record) return;
  if (Result<void> written = save_evidence(app.state, record.value()); !written)
    report(kEvidenceWriteFailed + written.error());
}

void run_monitor(Wallpapers& app, StatusSource& source, const ReportLine& report, const MonitorWait& wait) {
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kMonitorInterval);
  do {
    // A pass that throws is reported like a failed one; the next pass may
    // well succeed, and the monitor is the only thing that keeps trying.
    try {
      monitor_pass(app, source, report);
    } catch (const std::exception& e) {
      report(std::string("Monitor pass failed: ") + e.what());
    }
  } while (!wait(interval));
}

}  // namespace korvane::host

#pragma once

// The status record: the host's one description of itself at a moment, for
// the control page, the receipt check of a delivery and the evidence file
// that the monitor thread rewrites after every pass. Built fresh on every
// call and never kept: a record held in memory would show a desktop that is
// no longer there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display_info.h"
#include "host.h"
#include "json.h"
#include "result.h"

namespace korvane::host {

inline constexpr const char* kStatusVersion = "0.2.14-connect";
// A display's entry whose window is gone although its page was ready.
inline constexpr const char* kWindowUnavailable = "桌面海报窗口不可用。";
inline constexpr const char* kEvidenceFileName = "current.json";
inline constexpr const char* kEvidenceTemporaryName = "current.json.tmp";
// The monitor thread's prefix on standard error for a failed evidence write.
inline constexpr const char* kEvidenceWriteFailed = "Diagnostic write failed: ";

// What the record reads from the platform and the shell. Every call runs on
// the UI thread, inside the record's one job, and probes afresh.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual std::string platform_name() = 0;  // "windows", "linux"
  virtual std::uint32_t process_id() = 0;
  // The displays in the platform's enumeration order, or its message.
  virtual Result<std::vector<model::DisplayInfo>> displays() = 0;
  // A wallpaper window with this label exists now.
  virtual bool window_exists(std::string_view label) = 0;
  // Why the existing window `label` is not visibly presented; none when it is.
  virtual std::optional<std::string> presentation_error(std::string_view label) = 0;
  // The window's diagnostic object; null without such a window or when the
  // diagnostic fails.
  virtual json::Json window_diagnostic(std::string_view label) = 0;
  // The shell's desktop windows.
  virtual json::Json desktop_diagnostic() = 0;
  // The launch-at-login status object.
  virtual json::Json startup_status() = 0;
};

// The record built on the calling thread, which must be the UI thread. Fails
// only when the displays cannot be enumerated; everything else missing shows
// as null.
Result<json::Json> build_status(HostState& state, StatusSource& source);

// The record, built in one job on the UI thread. Changes nothing and takes
// no mutation lock, so it shows the state even in the middle of a change.
Result<json::Json> status(HostState& state, UiThread& ui, StatusSource& source);

// The evidence file's bytes: two spaces per level, no final line break.
std::string evidence_text(const json::Json& record);

// Writes the record to the evidence folder's "current.json" through
// "current.json.tmp", creating the folder as needed. A failure gives the
// system's text: a failed write leaves the previous file in place, a failed
// rename leaves the new temporary file beside it. Only the monitor thread
// calls it, so it takes no lock.
Result<void> save_evidence(const HostState& state, const json::Json& record);

}  // namespace korvane::host

/*
 * Builds the status record from the host's state and fresh probes of the platform, and writes it
 * out as evidence. status runs build_status as one job on the UI thread; build_status lists the
 * displays, locks the shared state and adds one object per display through display_status.
 * save_evidence works on a finished record and leaves that lock alone.
 */
#include "status.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "path_text.h"
#include "scene_report.h"

namespace korvane::host {
namespace {

namespace fs = std::filesystem;
using json::Json;

// One display as the record shows it; `inner` is held by the caller.
Json display_status(const model::DisplayInfo& display, const Inner& inner, Clock& clock, StatusSource& source) {
  // The keys are set to null or false up front, so a display without an entry still has the full
  // shape.
  Json object = model::to_json(display);
  object["label"] = nullptr;
  object["ready"] = false;
  object["report"] = nullptr;
  object["native"] = nullptr;
  object["error"] = nullptr;
  object["lastReportAgeMs"] = nullptr;

  auto found = inner.entries.find(display.id);
  if (found == inner.entries.end()) return object;
  const Entry& entry = found->second;
  // One reading serves readiness, the render error and the report's age, so they all refer to the
  // same moment.
  const Instant now = clock.monotonic();

  const bool exists = source.window_exists(entry.label);
  // Presentation is probed only for an existing window; a missing one is reported by its own
  // message below.
  const std::optional<std::string> presentation =
      exists ? source.presentation_error(entry.label) : std::nullopt;
  const bool page_ready = entry.ready(now, inner.generation);

  object["label"] = entry.label;
  // A ready page is not enough: its window must also exist and be visibly presented.
  object["ready"] = page_ready && exists && !presentation;
  if (entry.report) object["report"] = model::scene_report_json(*entry.report);
  if (exists) object["native"] = source.window_diagnostic(entry.label);
  // Only one error is shown, and a render error comes first. Window problems count only once the
  // page is ready, so a page that is still loading without a window shows no error from here.
  if (auto render = entry.render_error(now)) {
    object["error"] = *render;
  } else if (page_ready && !exists) {
    object["error"] = kWindowUnavailable;
  } else if (page_ready && presentation) {
    object["error"] = *presentation;
  }
  if (entry.last_report) {
    // Whole milliseconds, with the fraction dropped: 1500.9 ms becomes 1500.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(age(*entry.last_report, now));
    object["lastReportAgeMs"] = static_cast<std::uint64_t>(elapsed.count());
  }
  return object;
}

}  // namespace

Result<Json> build_status(HostState& state, StatusSource& source) {
  // Runs before the lock is taken, so a failed enumeration returns without touching the shared
  // state.
  std::vector<model::DisplayInfo> displays = TRY(source.displays());

  // Held until the record is complete, so its parts agree with each other. The source's probes
  // also run under it.
  auto inner = state.inner.lock();
  Json list = Json::array();
  for (const model::DisplayInfo& display : displays) list.push_back(display_status(display, *inner, state.clock, source));

  Json errors = Json::array();
  for (const std::string& error : inner->errors) errors.push_back(error);
  // The startup issue and the sealed connection notice follow the stored errors and are added to
  // this record only, not to the state.
  if (auto issue = state.startup_issue.copy()) errors.push_back(*issue);
  if (storage::holds_sealed_secrets(inner->connection)) errors.push_back(kConnectionSealed);

  Json disabled = Json::array();
  for (const std::string& id : inner->disabled) disabled.push_back(id);

  Json record = Json::object();
  record["version"] = kStatusVersion;
  record["platform"] = source.platform_name();
  record["pid"] = source.process_id();
  record["paused"] = inner->effective_paused();
  record["disabled"] = std::move(disabled);
  record["displays"] = std::move(list);
  record["errors"] = std::move(errors);
  record["snapshotRevision"] = json::member(json::member(inner->snapshot, "config"), "revision");
  record["generation"] = inner->generation;
  record["evidenceDirectory"] = display_utf8(state.evidence_dir);
  record["connectedOrigin"] = json::member(json::member(inner->connection, "connection"), "origin");
  record["connectionHealth"] = state.connection_runtime.copy();
  record["startup"] = source.startup_status();
  record["desktop"] = source.desktop_diagnostic();
  return record;
}

Result<Json> status(HostState& state, UiThread& ui, StatusSource& source) {
  // The references captured here must stay valid until the job has run.
  return on_ui(ui, [&state, &source] { return build_status(state, source); });
}

std::string evidence_text(const Json& record) {
  // Reports carry page text; one bad byte must not cost the whole file.
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void> save_evidence(const HostState& state, const Json& record) {
  const fs::path& folder = state.evidence_dir;
  std::error_code ec;
  // An existing folder is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // The temporary file is itself written atomically and flushed, so a crash
  // between the two steps never leaves a truncated file under either name.
  const fs::path temporary = folder / kEvidenceTemporaryName;
  TRY(write_atomic(temporary, evidence_text(record)));
  // Both names lie in the same folder, so the rename swaps in the finished file without copying
  // its contents.
  fs::rename(temporary, folder / kEvidenceFileName, ec);
  if (ec) return fail(ec.message());
  return success();
}

}  // namespace korvane::host

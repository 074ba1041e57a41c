/*
 * Brings the wallpaper windows into line with the displays in one pass: a stale delivery is
 * aborted, the current snapshot goes to the open pages, then windows are dropped, re-attached or
 * built. Page reports arrive separately and decide when a window is revealed. Both paths share the
 * entries kept behind the inner lock. Reports take that lock on the UI thread, so a pass must let
 * go of it before waiting for that thread, or the two could block each other.
 */
#include "window_sync.h"

#include "page_script.h"

#include <map>
#include <utility>

#include "planning.h"

namespace korvane::host {
namespace {

constexpr std::string_view kEnvelopePlaceholder = "/*__VANTREL_ENVELOPE__*/";
// Called with the envelope as an object literal; the globals hold the new
// values before the event reaches any listener.
constexpr std::string_view kSnapshotTemplate =
    "((envelope)=>{window.__VANTREL_SNAPSHOT__=envelope.snapshot;"
    "window.__VANTREL_GENERATION__=envelope.generation;"
    "window.dispatchEvent(new CustomEvent(\"vantrel:snapshot\",{detail:envelope}));})"
    "(/*__VANTREL_ENVELOPE__*/);";

}  // namespace

Result<void> Inner::complete_sync(Result<std::vector<std::string>> result) {
  // Both outcomes replace the stored error texts. Errors of single windows arrive as a value and
  // still count as success; an error that ended the pass is returned as well.
  if (!result.ok()) {
    errors = {result.error()};
    return fail(result.error());
  }
  errors = std::move(result.value());
  return success();
}

json::Json snapshot_envelope(std::uint64_t generation, const json::Json& snapshot) {
  return json::Json{{"generation", generation}, {"snapshot", snapshot}};
}

std::string script_json(const json::Json& value) { return page_script::json_literal(value); }

std::string snapshot_script(const json::Json& envelope) {
  const std::string literal = script_json(envelope);
  std::string script;
  std::string_view rest = kSnapshotTemplate;
  // Only the template's own placeholders: the inserted text is never searched.
  for (auto at = rest.find(kEnvelopePlaceholder); at != std::string_view::npos;
       at = rest.find(kEnvelopePlaceholder)) {
    script.append(rest.substr(0, at));
    script.append(literal);
    rest.remove_prefix(at + kEnvelopePlaceholder.size());
  }
  script.append(rest);
  return script;
}

std::string creation_script(const json::Json& snapshot, std::uint64_t generation) {
  return "window.__VANTREL_SNAPSHOT__=" + script_json(snapshot) + ";window.__VANTREL_GENERATION__=" +
         std::to_string(generation) + ";";
}

std::string wallpaper_label(std::uint64_t serial) { return kWallpaperLabelPrefix + std::to_string(serial); }

Result<void> sync_windows(Wallpapers& app) {
  HostState& state = app.state;
  MutationHold hold = state.lock_mutation();
  // First start: nothing at all until the interface language is known.
  if (state.initial_locale_waiting()) return success();

  std::optional<std::string> stale;
  {
    auto inner = state.inner.lock();
    if (inner->active && inner->active->stale(state.clock.monotonic())) stale = inner->active->id;
  }
  if (stale) TRY(state.abort_delivery_value(hold, *stale));
  // Open pages get the snapshot by script first; windows built afterwards carry it in their
  // creation script. A failure here ends the pass before any window is reconciled.
  TRY(publish_snapshot(app));

  Result<std::vector<std::string>> result = reconcile_windows(app);
  return state.inner.lock()->complete_sync(std::move(result));
}

Result<void> publish_snapshot(Wallpapers& app) {
  std::vector<std::string> labels;
  json::Json envelope;
  {
    auto inner = app.state.inner.lock();
    if (!inner->publish_needed) return success();
    for (const auto& [id, entry] : inner->entries) labels.push_back(entry.label);
    envelope = snapshot_envelope(inner->generation, inner->snapshot);
  }
  const std::string script = snapshot_script(envelope);
  // A failure leaves the flag set, so the next pass sends it to every window
  // again; pages take a repeated snapshot in their stride.
  for (const std::string& label : labels) {
    // A window gone since the labels were read is no failure here; reconcile_windows finds it
    // missing and drops its entry.
    if (!app.windows.exists(label)) continue;
    TRY(app.windows.run_script(label, script));
  }
  app.state.inner.lock()->publish_needed = false;
  return success();
}

Result<std::vector<std::string>> reconcile_windows(Wallpapers& app) {
  HostState& state = app.state;
  WallpaperWindows& windows = app.windows;

  std::vector<model::DisplayInfo> displays = TRY(on_ui(app.ui, [&] { return windows.displays(); }));

  std::map<std::string, model::DisplayInfo> current;
  // Why a display's window went in this pass; its next window shows it until
  // the new page's first report, so the user sees why the poster reloads.
  std::map<std::string, std::string> reasons;
  std::vector<std::string> errors;

  // Works on a copy, because entries are erased during the loop and the lock must not be held
  // across the UI-thread calls.
  const std::map<std::string, Entry> entries = state.inner.lock()->entries;
  for (const auto& [id, entry] : entries) {
    // A window whose page ended is replaced at once rather than once its
    // reports are overdue.
    const auto [alive, page_ended] = TRY(on_ui(app.ui, [&]() -> Result<std::pair<bool, bool>> {
      // healthy and page_ended need a window that exists, so this check comes first in the same
      // UI-thread call.
      if (!windows.exists(entry.label)) return std::pair{false, false};
      const bool ended = windows.page_ended(entry.label);
      return std::pair{!ended && windows.healthy(entry.label), ended};
    }));
    const Instant now = state.clock.monotonic();
    if (alive && !entry.expired(now)) {
      // The plan sees just the windows recorded here. One that is not alive or has expired loses
      // its entry, so its display looks as if it had no window.
      current[id] = entry.display;
      continue;
    }
    reasons[id] = entry.render_error(now).value_or(page_ended ? kPageEnded : kAttachmentLost);
    if (windows.exists(entry.label)) (void)windows.destroy(entry.label);
    state.inner.lock()->entries.erase(id);
  }

  model::ReconcilePlan plan;
  {
    auto inner = state.inner.lock();
    plan = model::reconcile(displays, current, inner->disabled, inner->effective_paused());
  }

  std::string window_class;
  // Fetched once, and before any planned close, so a failure ends the pass while the windows to be
  // closed are still untouched.
  if (!plan.create.empty()) window_class = TRY(on_ui(app.ui, [&] { return windows.wallpaper_class(); }));

  for (const std::string& id : plan.close) {
    std::optional<std::string> label;
    {
      auto inner = state.inner.lock();
      if (auto found = inner->entries.find(id); found != inner->entries.end()) {
        label = found->second.label;
        inner->entries.erase(found);
      }
    }
    if (label && windows.exists(*label)) TRY(windows.destroy(*label));
  }

  for (const model::DisplayInfo& display : plan.changed) {
    std::string label;
    {
      auto inner = state.inner.lock();
      if (auto found = inner->entries.find(display.id); found != inner->entries.end()) label = found->second.label;
    }
    TRY(on_ui(app.ui, [&]() -> Result<void> {
      if (label.empty() || !windows.exists(label)) return fail(kWindowDisappeared);
      return windows.attach(label, display);
    }));
    auto inner = state.inner.lock();
    // The entry is looked up again because the lock was released while the window was attached.
    if (auto found = inner->entries.find(display.id); found != inner->entries.end()) {
      Entry& entry = found->second;
      entry.display = display;
      // The old report was about the window as attached before, so the entry starts over with a
      // fresh creation time.
      entry.report.reset();
      entry.last_report.reset();
      entry.native_error.reset();
      entry.created = state.clock.monotonic();
    }
  }

  for (const model::DisplayInfo& display : plan.create) {
    WallpaperWindowSpec spec;
    {
      // The serial rises even when the attempt fails: labels are never reused.
      auto inner = state.inner.lock();
      inner->window_serial += 1;
      spec.label = wallpaper_label(inner->window_serial);
      // Snapshot and generation are read under one lock, so the script cannot pair a snapshot with
      // another generation.
      spec.init_script = creation_script(inner->snapshot, inner->generation);
    }
    spec.window_class = window_class;
    spec.width = display.width;
    spec.height = display.height;

    // Trouble with one new window is noted and the next display still gets its turn, unlike the
    // TRY calls above, which end the pass.
    if (Result<void> built = windows.create(spec); !built.ok()) {
      errors.push_back(spec.label + ": " + built.error());
      continue;
    }
    Result<void> attached = on_ui(app.ui, [&] { return windows.attach(spec.label, display); });
    if (!attached.ok()) {
      (void)windows.destroy(spec.label);
      errors.push_back(spec.label + ": " + attached.error());
      continue;
    }

    Entry entry;
    entry.display = display;
    entry.label = spec.label;
    if (auto reason = reasons.extract(display.id)) entry.native_error = std::move(reason.mapped());
    entry.created = state.clock.monotonic();
    // The entry is stored after attaching succeeded. Until then a report of the current generation
    // from that page is refused as from an unregistered window.
    state.inner.lock()->entries[display.id] = std::move(entry);
  }
  return errors;
}

Result<void> receive_report(Wallpapers& app, std::string_view label, const model::SceneReport& report) {
  HostState& state = app.state;
  WallpaperWindows& windows = app.windows;
  return on_ui(app.ui, [&]() -> Result<void> {
    // The lock stays held through the whole report, so the entry pointer found below remains
    // valid.
    auto inner = state.inner.lock();
    // A report of another snapshot says nothing about the one on show now.
    if (report.generation != inner->generation) return success();
    Entry* entry = nullptr;
    // Entries are keyed by display id, so the label has to be searched for.
    for (auto& [id, candidate] : inner->entries) {
      if (candidate.label == label) entry = &candidate;
    }
    if (!entry) return fail(kUnregisteredWindow);

    const Instant now = state.clock.monotonic();
    entry->report = report;
    entry->last_report = now;
    entry->native_error.reset();
    if (!entry->ready(now, report.generation)) return success();
    if (!windows.exists(label)) return success();

    if (!windows.healthy(label)) {
      // The next pass finds it not alive and replaces it.
      entry->native_error = kAttachmentLost;
      return success();
    }
    const bool visible = TRY(windows.is_visible(label));
    if (!visible) {
      if (Result<void> revealed = windows.reveal(label); !revealed.ok()) {
        entry->native_error = revealed.error();
        return success();
      }
    }
    // The window is on show by now; an empty answer leaves the entry without an error.
    entry->native_error = windows.presentation_error(label);
    return success();
  });
}

}  // namespace korvane::host

#pragma once

// The apply of a new schedule document and the two ends of a native apply.
// A plain apply (a backup imported by hand) installs the document at once. A
// native apply, a delivery from the website, is a two-phase transaction: the
// apply stores the new document with a pending mark and keeps the state from
// before as the recovery copy; the control page then either finishes it,
// once the host has checked the signed receipt against what the displays
// really show, or aborts it, and the state from before comes back. One left
// open for 60 seconds is rolled back by the next change or synchronisation
// pass; one cut off by the end of the process is undone at the next start.
//
// Each operation holds the mutation lock for its whole run, across the
// status record and the publishing, so no change or synchronisation pass
// comes between its steps.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host.h"
#include "json.h"
#include "result.h"

namespace korvane::host {

// Pushes the current snapshot into the wallpaper pages when a publish is
// pending; called with the mutation lock held.
using PublishSnapshot = std::function<Result<void>(HostState&)>;
// Builds the status record from the live desktop.
using BuildStatus = std::function<Result<json::Json>(HostState&)>;

// Applies `snapshot`, then publishes it. A publishing failure is the call's
// answer, but the apply stays in force and the next pass publishes again.
Result<void> update_snapshot(HostState& state, const PublishSnapshot& publish, json::Json snapshot, bool resume,
                             std::optional<json::Json> delivery);

// Rolls back the open native apply `id` (nothing to do when none is open)
// and publishes whatever is pending; a publishing failure takes precedence.
Result<void> abort_delivery(HostState& state, const PublishSnapshot& publish, std::string_view id);

// Finishes the open native apply `id` against the status record of now.
Result<void> finish_delivery(HostState& state, const BuildStatus& status, std::string_view id,
                             std::uint64_t generation, json::Json record);

}  // namespace korvane::host

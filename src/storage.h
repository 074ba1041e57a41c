#pragma once

// The state file and its recovery copy: everything the host keeps across
// runs, in one record. Nothing else reads or writes these two files, and
// nothing writes them without the checks of `validate`, so an invalid record
// never reaches the disk. Every failure is one complete user-facing message
// that callers pass on unchanged; no operation retries, and none changes or
// deletes an existing file when it fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "json.h"
#include "platform/data_protection.h"
#include "result.h"

namespace korvane::storage {

inline constexpr std::uintmax_t kMaxFileBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxDisabledDisplays = 32;
inline constexpr std::size_t kMaxDisplayIdBytes = 512;

// Field order is the file's key order.
struct SavedState {
  std::uint32_t schema_version = 1;
  json::Json snapshot;               // the schedule document in its backup form
  bool paused = false;               // no wallpaper window exists while set
  std::set<std::string> disabled;    // display ids left out, in byte order
  json::Json connection;             // the control page's record, null when none; plain but for
                                     // secrets that could not be opened
  bool pending = false;              // a delivery is committed but not yet confirmed or rolled back
};

// What a missing state file reads as: the English sample, nothing paused,
// disabled, connected or pending.
SavedState default_state();

// The recovery copy beside a state file: its extension replaced by
// "previous.json" (state-v1.json -> state-v1.previous.json).
std::filesystem::path recovery_path(const std::filesystem::path& state_file);

// The record in the file at `path`; the default record when there is no
// file there. Secrets sealed with `protection` are opened. One that cannot be
// opened (no facility, a passing failure of it, a file from another user
// account) stays in its sealed form, which every later write keeps as it is.
Result<SavedState> read_raw(const std::filesystem::path& path);
Result<SavedState> read_raw(const std::filesystem::path& path, platform::DataProtection* protection);

// The record to start from. While the state file carries its pending mark,
// the schedule and pause flag come from the recovery copy (the state from
// before the unconfirmed delivery); nothing is rewritten here.
Result<SavedState> read_saved(const std::filesystem::path& path);
Result<SavedState> read_saved(const std::filesystem::path& path, platform::DataProtection* protection);

// The connection record still holds a secret in its sealed form: one the
// reader could not open. Such a record is unusable until it opens.
bool holds_sealed_secrets(const json::Json& connection);

// The record with its still-sealed secrets left out: what the control page
// may see of it (the page only ever handles secrets in the clear).
json::Json without_sealed_secrets(const json::Json& connection);

// The file's text turned into a record and back, with the reading rules,
// the sealing and the checks of `read_raw` and `write_saved` but no file.
Result<SavedState> read_text(std::string_view text, platform::DataProtection* protection);
Result<std::string> write_text(const SavedState& state, platform::DataProtection* protection);

// The checks every record passes on every read and write.
Result<void> validate(const SavedState& state);

// Writes the record atomically to `path` (the state file or its recovery
// copy), creating missing folders. The secrets of the connection record are
// sealed with `protection`; without a facility they stay plain, and the file
// is readable by its owner alone.
Result<void> write_saved(const std::filesystem::path& path, const SavedState& state);
Result<void> write_saved(const std::filesystem::path& path, const SavedState& state,
                         platform::DataProtection* protection);

}  // namespace korvane::storage

#pragma once

// Launch at login: the startup profile (which also records the state and
// evidence folders in force), the decision taken at a normal start, and the
// shared state through which the running program changes and reports it.
// The login entry itself sits behind `Backend`: the registry on Windows, an
// XDG autostart file on Linux.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"

namespace korvane::startup {

inline constexpr std::string_view kProfileFileName = "startup-profile-v1.json";
inline constexpr std::uintmax_t kProfileSizeLimit = 16384;
inline constexpr std::string_view kEvidenceFolderName = "desktop-evidence";
inline constexpr std::string_view kStateFileName = "state-v1.json";
inline constexpr std::string_view kLoginFlag = "--korvane-login";
inline constexpr std::string_view kLegacyLoginFlag = "--vantrel-login";

struct Profile {
  std::uint32_t schema_version = 1;
  std::filesystem::path state_directory;     // absolute folder of the state file
  std::filesystem::path evidence_directory;  // absolute folder of the status file
  bool enabled = true;                       // launch at login is wanted
};

// The profile a start without a profile file begins from.
Profile default_profile(const std::filesystem::path& app_data);
// The profile used in place of one that cannot be resolved: the same folders,
// launch at login off.
Profile fallback_profile(const std::filesystem::path& app_data);

// The profile file's record, or none when the text is not one (bad JSON,
// an unknown, repeated or missing key, a member of the wrong type, a folder
// holding a NUL). Says nothing about whether the folders are usable.
std::optional<Profile> parse_profile(std::string_view text);
// The compact record, keys in file order. A folder with no exact text form
// would be read back as another folder, so such a profile is refused.
Result<std::string> profile_text(const Profile& profile);

// The system side of launch at login.
class Backend {
 public:
  virtual ~Backend() = default;
  // The current login entry exists and is switched on.
  virtual Result<bool> registered() = 0;
  // Writes the current login entry, switched on, naming the running program.
  virtual Result<void> enable() = 0;
  // Deletes the current login entry.
  virtual Result<void> disable() = 0;
  // The on/off state of the older program's own entry; none when the current
  // entry exists or there is no such older entry.
  virtual Result<std::optional<bool>> legacy_registered() = 0;
  // Deletes the older program's own entry; any other entry stays.
  virtual Result<void> remove_legacy() = 0;
};

// The login entry of the system the program runs on: the registry on
// Windows, XDG autostart elsewhere, as src/backends.cpp binds it.
class SystemBackend final : public Backend {
 public:
  Result<bool> registered() override;
  Result<void> enable() override;
  Result<void> disable() override;
  Result<std::optional<bool>> legacy_registered() override;
  Result<void> remove_legacy() override;
};

struct Resolved {
  Profile profile;
  bool existed = false;  // the profile file was there
};

// Reads the profile from `app_data` (or takes the default one) and applies
// the folder overrides. Writes nothing.
Result<Resolved> resolve(const std::filesystem::path& app_data,
                         const std::optional<std::filesystem::path>& state_override,
                         const std::optional<std::filesystem::path>& evidence_override);

// `path` when it is absolute, else the working folder joined with it.
Result<std::filesystem::path> absolute(const std::filesystem::path& path);

Result<void> validate(const Profile& profile);

// Writes the profile file, then sets the login entry to the profile's wish,
// reads it back, and only after a confirmed change removes the older entry.
Result<void> configure(const std::filesystem::path& profile_file, const Profile& profile, Backend& backend);

// The launch-at-login state wanted at a normal start: an entry switched off
// or deleted outside the program wins over the profile, and a first start
// takes over the older program's entry.
Result<bool> requested_on_launch(bool enabled, bool existed, Backend& backend);

// Shared by the set-up, the command that changes launch at login and the
// status record, for the life of the process. Lock order: the profile lock,
// then the issue lock; `status` never holds both.
class StartupState {
 public:
  StartupState(std::filesystem::path profile_file, Profile profile, std::optional<std::string> issue,
               bool launched_at_login, bool startup_issue);
  StartupState(const StartupState&) = delete;
  StartupState& operator=(const StartupState&) = delete;

  // Changes launch at login; refused after a start-up problem. The outcome
  // is kept as the current issue, so a success clears an earlier problem.
  Result<void> set(bool wanted, Backend& backend);

  // The status object (keys sorted). `control_visible`: the control window
  // exists and reports itself visible.
  json::Json status(Backend& backend, bool control_visible) const;

  Profile profile() const;
  void record_issue(std::string issue);
  const std::filesystem::path& profile_file() const { return profile_file_; }
  bool launched_at_login() const { return launched_at_login_; }
  bool startup_issue() const { return startup_issue_; }

 private:
  const std::filesystem::path profile_file_;
  mutable std::mutex profile_lock_;
  Profile profile_;
  mutable std::mutex issue_lock_;
  std::optional<std::string> issue_;
  const bool launched_at_login_;
  const bool startup_issue_;
};

// Reads a state file and answers why its schedule cannot be restored.
using StateFileReader = std::function<Result<void>(const std::filesystem::path& state_file)>;

// Whether the saved schedule named by the profile can be restored; the
// message when it cannot. `read_state` is the saved-state reader.
std::optional<std::string> restore_issue(const Profile& profile, bool existed, const StateFileReader& read_state);

// One process argument is a login flag, exactly and as a whole.
bool is_login_arg(std::string_view argument);

// The folder overrides from the environment. An override set to the empty
// text counts as unset, so it neither hides the older name nor gets recorded.
struct FolderOverrides {
  std::optional<std::filesystem::path> state;
  std::optional<std::filesystem::path> evidence;
};
FolderOverrides folder_overrides_from_environment();

// The override in force for one folder: the current name's value, else the
// older name's; empty values count as unset.
std::optional<std::filesystem::path> pick_override(const std::optional<std::filesystem::path>& current,
                                                   const std::optional<std::filesystem::path>& older);

}  // namespace korvane::startup

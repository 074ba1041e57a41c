#pragma once

// Launch at login on Linux desktops: an XDG autostart entry in the user's
// autostart folder. Switched off means the entry says Hidden=true or
// X-GNOME-Autostart-enabled=false, the two switches desktop session managers
// read. The older program name left "vantrel-desktop.desktop".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/startup.h"
#include "result.h"

namespace korvane::startup::xdg {

inline constexpr std::string_view kEntryFile = "korvane-desktop.desktop";
inline constexpr std::string_view kLegacyEntryFile = "vantrel-desktop.desktop";
inline constexpr std::string_view kLegacyProgram = "vantrel-desktop";
// Far above any entry we or the older program write; a larger file is not
// one of ours and is not read into memory.
inline constexpr std::uintmax_t kEntrySizeLimit = 65536;

// $XDG_CONFIG_HOME/autostart when that is set to an absolute folder, else
// ~/.config/autostart.
Result<std::filesystem::path> autostart_folder_from(const std::optional<std::filesystem::path>& xdg_config_home,
                                                    const std::optional<std::filesystem::path>& home);
Result<std::filesystem::path> autostart_folder();

// The entry that starts `program` with the login flag.
Result<std::string> entry_text(const std::filesystem::path& program);

// The program's arguments as the session manager reads the entry's Exec
// line; none when the entry has no Exec line or it cannot be parsed.
std::optional<std::vector<std::string>> exec_arguments(std::string_view entry);

// The entry is not switched off.
bool entry_enabled(std::string_view entry);

// The entry starts the older launcher from some folder with exactly its
// login flag.
bool owns_legacy_entry(std::string_view entry);

// The running program's path.
Result<std::filesystem::path> executable_path();

using ProgramPath = std::function<Result<std::filesystem::path>()>;

class AutostartBackend final : public Backend {
 public:
  AutostartBackend(std::filesystem::path folder, ProgramPath program)
      : folder_(std::move(folder)), program_(std::move(program)) {}
  Result<bool> registered() override;
  Result<void> enable() override;
  Result<void> disable() override;
  Result<std::optional<bool>> legacy_registered() override;
  Result<void> remove_legacy() override;

 private:
  std::filesystem::path folder_;
  ProgramPath program_;
};

}  // namespace korvane::startup::xdg

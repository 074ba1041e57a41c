#pragma once

// The per-user application data folder on Linux, the counterpart of the
// roaming application data folder on Windows: $XDG_CONFIG_HOME (when it names
// an absolute folder, else $HOME/.config) joined with the application
// identifier. Always absolute: a relative folder would move with the working
// folder, and the profile, the state and the language file with it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace korvane::platform {

// The rule, given the two environment values (none: the variable is unset).
Result<std::filesystem::path> xdg_application_data_folder(const std::optional<std::filesystem::path>& xdg_config_home,
                                                          const std::optional<std::filesystem::path>& home,
                                                          std::string_view identifier);

// The rule over this process's environment.
Result<std::filesystem::path> xdg_application_data_folder(std::string_view identifier);

}  // namespace korvane::platform

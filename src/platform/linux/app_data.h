#pragma once

// The per-user application data folder on Linux: $XDG_DATA_HOME (when set to
// an absolute folder, else ~/.local/share) joined with the application
// identifier.

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace korvane::platform {

// The rule, given the two environment values.
Result<std::filesystem::path> xdg_application_data_folder(const std::optional<std::filesystem::path>& xdg_data_home,
                                                          const std::optional<std::filesystem::path>& home,
                                                          std::string_view identifier);

// The rule over this process's environment.
Result<std::filesystem::path> xdg_application_data_folder(std::string_view identifier);

}  // namespace korvane::platform

#pragma once

// The per-user application data folder: the folder of the startup profile
// and the language file, and the default state and evidence folder.
//   Windows: the user's roaming application data folder joined with the
//            application identifier.
//   Linux:   $XDG_CONFIG_HOME (when set to an absolute folder, else
//            $HOME/.config) joined with the application identifier.
// Always absolute, or an error that says why: the set-up resolves it once and
// hands the same folder to the startup profile, the language file, the
// default state and evidence folders and the shell.
// The folder is named, not created; its writers create it. The set-up
// (src/backends.cpp) binds it to the system's own rule.

#include <filesystem>
#include <string_view>

#include "result.h"

namespace korvane::platform {

Result<std::filesystem::path> application_data_folder(std::string_view identifier);

}  // namespace korvane::platform

#pragma once

// The per-user application data folder on Windows: the roaming application
// data known folder joined with the application identifier.

#include <filesystem>
#include <string_view>

#include "result.h"

namespace korvane::platform::win32 {

Result<std::filesystem::path> application_data_folder(std::string_view identifier);

}  // namespace korvane::platform::win32

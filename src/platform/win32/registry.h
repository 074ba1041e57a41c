#pragma once

// The real registry behind the login entry's seam, and the running
// program's path.

#include <memory>
#include <string>

#include "platform/startup/windows.h"
#include "result.h"

namespace korvane::startup::windows {

// The current user's registry. With `root`, every key is taken below that
// subkey of the user's hive instead, so tests work in a throw-away tree and
// never touch the user's real Run key.
std::unique_ptr<Registry> user_registry(std::wstring root = L"");

// The full path of the running program, however long it is.
Result<std::wstring> executable_path();

}  // namespace korvane::startup::windows

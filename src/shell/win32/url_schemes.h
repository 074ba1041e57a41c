#pragma once

// Deep-link schemes for the current user: each scheme under the user's
// classes key, opened by starting this program with the link.

#include <string>
#include <string_view>
#include <vector>

#include "platform/startup/windows.h"
#include "result.h"

namespace korvane::shell::win32 {

// The classes key of the user's hive, below the registry seam's root.
inline constexpr std::wstring_view kClassesKey = L"Software\\Classes";

// The command a link starts: the program path in double quotes, a space, and
// the link in double quotes.
std::wstring open_command(std::wstring_view program);

// Writes, for each scheme, "URL:<name>" as the key's default value, the
// empty "URL Protocol" value and the open command.
Result<void> register_schemes(startup::windows::Registry& registry, std::wstring_view program,
                              std::string_view name, const std::vector<std::string>& schemes);

}  // namespace korvane::shell::win32

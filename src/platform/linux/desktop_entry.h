#pragma once

// What the program's desktop entries share: the autostart entry and the
// scheme handler's entry both start this program through an Exec line.

#include <string>
#include <string_view>

namespace korvane::platform::desktop_entry {

// One Exec argument of a desktop entry, in double quotes; "%" is doubled so
// that no part of it is read as a field code.
std::string quote_exec_argument(std::string_view argument);

}  // namespace korvane::platform::desktop_entry

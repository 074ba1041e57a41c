#pragma once

// Paths as UTF-8 text for JSON files and messages. Windows paths are UTF-16
// and may hold unpaired surrogates; Linux paths are bytes and may hold
// invalid UTF-8. Such a path has no exact text form, so writers that must
// read the path back ask for the exact form and refuse when there is none,
// while messages and status fields take the readable form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The path as UTF-8, or none when it cannot be written as text exactly.
std::optional<std::string> exact_utf8(const std::filesystem::path& path);

// The path as UTF-8 with every element that is not valid text replaced by
// U+FFFD; for display only.
std::string display_utf8(const std::filesystem::path& path);

// The path named by UTF-8 text (as read from JSON, so already valid UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace korvane

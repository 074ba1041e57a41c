#pragma once

// The older program name's entry point: start the client that sits beside
// this file with the same arguments, and end. Everything the launcher asks of
// the system goes through `System`, so the whole decision can be run against
// fakes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::compat_launcher {

inline constexpr std::wstring_view kClientFileName = L"korvane-desktop.exe";

// One argument written so that CommandLineToArgvW and the C runtime's parser
// both read it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// The command line of the client: its path, then every argument quoted.
std::wstring client_command_line(std::wstring_view client, const std::vector<std::wstring>& arguments);

// `own_path` with its file name replaced by the client's; none when the path
// names no folder, since a bare name would be looked up in the working folder.
std::optional<std::wstring> client_path(std::wstring_view own_path);

struct System {
  // Full path of the running executable; none when it cannot be determined.
  std::function<std::optional<std::wstring>()> own_path;
  // The arguments after the program name; none when they cannot be read.
  std::function<std::optional<std::vector<std::wstring>>()> arguments;
  // Starts the program without waiting for it; false when it did not start.
  std::function<bool(const std::wstring& program, const std::wstring& command_line)> start;
  // Tells the user the client could not be started; returns once dismissed.
  std::function<void()> show_error;
};

// Returns the launcher's exit status, which is 0 whether the start worked or not.
int launch(const System& system);

}  // namespace korvane::compat_launcher

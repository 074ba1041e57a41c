#pragma once

#include <windows.h>

#include "launch.h"

namespace korvane::compat_launcher {

// Fills a buffer of the given size the way GetModuleFileNameW does.
using ModuleFileName = std::function<DWORD(wchar_t* buffer, DWORD size)>;

std::optional<std::wstring> own_executable_path(const ModuleFileName& module_file_name);
std::optional<std::wstring> own_executable_path();
std::optional<std::vector<std::wstring>> received_arguments();
bool start_detached(const std::wstring& program, const std::wstring& command_line);
void show_launch_error();

// The real system calls, wired for `launch`.
System windows_system();

}  // namespace korvane::compat_launcher

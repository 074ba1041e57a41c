#pragma once

// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 in the
// API, and the system's own words for a failed call.

#include <windows.h>

#include <string>
#include <string_view>

namespace korvane::shell::win32 {

std::wstring wide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text);

// "<call> failed: <the system's message> (0xXXXXXXXX)" for `code`.
std::string call_failed(const char* call, DWORD code);
// The same for GetLastError().
std::string last_error(const char* call);

}  // namespace korvane::shell::win32

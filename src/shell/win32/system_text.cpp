/*
 * Converts text between UTF-8 and UTF-16 for Windows calls, and describes a failed call by its
 * name, the system's message and the code.
 */
#include "shell/win32/system_text.h"

#include "path_text.h"
#include "platform/startup/windows.h"
#include "text.h"

namespace korvane::shell::win32 {

std::wstring wide(std::string_view utf8) { return path_from_utf8(utf8).native(); }

std::string utf8(std::wstring_view text) {
  return korvane::text::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string call_failed(const char* call, DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address through the cast pointer, so LocalFree
  // must release it. Placeholders such as %1 stay unexpanded, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = utf8(std::wstring_view(buffer ? buffer : L"", length));
  if (buffer) LocalFree(buffer);
  return std::string(call) + " failed: " +
         startup::windows::system_error_text(message, static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code)));
}

std::string last_error(const char* call) { return call_failed(call, GetLastError()); }

}  // namespace korvane::shell::win32

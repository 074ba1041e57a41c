#include "platform/win32/app_data.h"

#include <windows.h>
#include <shlobj.h>

#include "path_text.h"
#include "platform/startup/windows.h"

namespace korvane::platform::win32 {

Result<std::filesystem::path> application_data_folder(std::string_view identifier) {
  wchar_t* folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path roaming = SUCCEEDED(hr) ? std::filesystem::path(folder) : std::filesystem::path();
  CoTaskMemFree(folder);
  if (FAILED(hr)) {
    wchar_t* message = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = display_utf8(std::filesystem::path(std::wstring(message ? message : L"", length)));
    if (message != nullptr) LocalFree(message);
    return fail("The application data folder cannot be determined: " +
                startup::windows::system_error_text(text, static_cast<std::uint32_t>(hr)));
  }
  return roaming / path_from_utf8(identifier);
}

}  // namespace korvane::platform::win32

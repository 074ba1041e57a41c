#include "platform/win32/data_protection.h"

#include <windows.h>
#include <wincrypt.h>  // brings dpapi.h

#include <climits>

#include "path_text.h"
#include "platform/startup/windows.h"

namespace korvane::platform::win32 {
namespace {

std::string last_error_text() {
  DWORD code = GetLastError();
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = display_utf8(std::filesystem::path(std::wstring(message ? message : L"", length)));
  if (message != nullptr) LocalFree(message);
  return startup::windows::system_error_text(text, static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code)));
}

// The blob DPAPI hands back is the caller's to free with LocalFree.
std::string take_blob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

DATA_BLOB input_blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

class UserDpapi final : public DataProtection {
 public:
  // User scope (no CRYPTPROTECT_LOCAL_MACHINE): only this account opens it.
  // No prompt may appear: the host runs unattended at login.
  Result<std::string> protect(std::string_view plain) override {
    if (plain.size() > UINT_MAX) return fail("The value is too large to protect.");
    DATA_BLOB in = input_blob(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Korvane Desktop", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail(last_error_text());
    return take_blob(out);
  }

  Result<std::string> unprotect(std::string_view sealed) override {
    if (sealed.size() > UINT_MAX) return fail("The value is too large to unprotect.");
    DATA_BLOB in = input_blob(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail(last_error_text());
    return take_blob(out);
  }
};

}  // namespace

DataProtection* user_data_protection() {
  static UserDpapi facility;
  return &facility;
}

}  // namespace korvane::platform::win32

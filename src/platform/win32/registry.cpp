#include "platform/win32/registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace korvane::startup::windows {
namespace {

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = utf8(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

Failure failure(LSTATUS status) {
  auto code = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
  return Failure{code, system_error_text(system_message(static_cast<DWORD>(status)), code)};
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

class UserRegistry final : public Registry {
 public:
  explicit UserRegistry(std::wstring root) : root_(std::move(root)) {}

  Outcome<std::wstring> read_string(std::wstring_view key, std::wstring_view name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (LSTATUS s = query(key, name, type, data); s != ERROR_SUCCESS) return failure(s);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return failure(ERROR_UNSUPPORTED_TYPE);
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Stored strings end with one NUL, but nothing forces a writer to add it.
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

  Outcome<Bytes> read_bytes(std::wstring_view key, std::wstring_view name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (LSTATUS s = query(key, name, type, data); s != ERROR_SUCCESS) return failure(s);
    return Bytes(data.begin(), data.end());
  }

  Outcome<Done> write_string(std::wstring_view key, std::wstring_view name, std::wstring_view value) override {
    Key k;
    LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, path(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, k.out(), nullptr);
    if (s != ERROR_SUCCESS) return failure(s);
    std::wstring stored(value);
    auto bytes = static_cast<DWORD>((stored.size() + 1) * sizeof(wchar_t));
    s = RegSetValueExW(k.get(), std::wstring(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(stored.c_str()), bytes);
    if (s != ERROR_SUCCESS) return failure(s);
    return Done{};
  }

  Outcome<Done> write_bytes(std::wstring_view key, std::wstring_view name, const Bytes& value) override {
    Key k;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, path(key).c_str(), 0, KEY_SET_VALUE, k.out());
    if (s != ERROR_SUCCESS) return failure(s);
    s = RegSetValueExW(k.get(), std::wstring(name).c_str(), 0, REG_BINARY, value.data(),
                       static_cast<DWORD>(value.size()));
    if (s != ERROR_SUCCESS) return failure(s);
    return Done{};
  }

  Outcome<Done> delete_value(std::wstring_view key, std::wstring_view name) override {
    Key k;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, path(key).c_str(), 0, KEY_SET_VALUE, k.out());
    if (s != ERROR_SUCCESS) return failure(s);
    s = RegDeleteValueW(k.get(), std::wstring(name).c_str());
    if (s != ERROR_SUCCESS) return failure(s);
    return Done{};
  }

 private:
  std::wstring path(std::wstring_view key) const {
    return root_.empty() ? std::wstring(key) : root_ + L"\\" + std::wstring(key);
  }

  LSTATUS query(std::wstring_view key, std::wstring_view name, DWORD& type, std::vector<BYTE>& data) {
    Key k;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, path(key).c_str(), 0, KEY_QUERY_VALUE, k.out());
    if (s != ERROR_SUCCESS) return s;
    std::wstring value_name(name);
    // The value may grow between asking for its size and reading it.
    DWORD size = 0;
    s = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
    while (s == ERROR_SUCCESS || s == ERROR_MORE_DATA) {
      data.resize(size);
      s = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, data.data(), &size);
      if (s == ERROR_SUCCESS) {
        data.resize(size);
        return s;
      }
    }
    return s;
  }

  std::wstring root_;
};

}  // namespace

std::unique_ptr<Registry> user_registry(std::wstring root) { return std::make_unique<UserRegistry>(std::move(root)); }

Result<std::wstring> executable_path() {
  // Paths may be far longer than MAX_PATH; a full buffer means the name was
  // cut, so the buffer grows until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 1u << 16) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      DWORD error = GetLastError();
      return fail(system_error_text(system_message(error), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error))));
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  DWORD error = ERROR_INSUFFICIENT_BUFFER;
  return fail(system_error_text(system_message(error), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error))));
}

}  // namespace korvane::startup::windows

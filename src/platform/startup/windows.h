#pragma once

// The Windows login entry: the program's command under the per-user Run key,
// the approval flag the shell keeps beside it (the switch in the system's
// list of startup apps), and the entry the older program name left behind.
// Written against a narrow `Registry` seam, so the rules run and are tested
// on any system; platform/win32/registry.cpp supplies the real registry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/startup.h"
#include "result.h"

namespace korvane::startup {

// The command starts `exe_name` (given in small letters) from some folder,
// in double quotes, followed by exactly `flag`.
bool owns_windows_command(std::wstring_view command, std::wstring_view exe_name, std::wstring_view flag);
// The older launcher's own login command.
bool owns_legacy_windows_command(std::wstring_view command);

}  // namespace korvane::startup

namespace korvane::startup::windows {

inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kApprovalKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::wstring_view kEntryName = L"Korvane Desktop";
inline constexpr std::wstring_view kLegacyEntryName = L"Vantrel Desktop";

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): the key or value does not exist.
inline constexpr std::uint32_t kFileNotFound = 0x80070002;

// True exactly for the code that means absence.
bool missing(std::uint32_t code);

// A failed registry call: its HRESULT and the text to report.
struct Failure {
  std::uint32_t code = 0;
  std::string text;
};

template <class T>
using Outcome = std::variant<T, Failure>;
struct Done {};

using Bytes = std::vector<std::uint8_t>;

// The per-user registry, as far as the login entry needs it. Keys are paths
// below the user's root. Absence is reported as a Failure with kFileNotFound.
class Registry {
 public:
  virtual ~Registry() = default;
  // A REG_SZ or REG_EXPAND_SZ value without its terminating NUL; a value of
  // another type is a failure.
  virtual Outcome<std::wstring> read_string(std::wstring_view key, std::wstring_view name) = 0;
  // The raw bytes of a value of any type.
  virtual Outcome<Bytes> read_bytes(std::wstring_view key, std::wstring_view name) = 0;
  // Opens the key for reading and writing, creating it where missing, and
  // stores a REG_SZ value with its terminating NUL.
  virtual Outcome<Done> write_string(std::wstring_view key, std::wstring_view name, std::wstring_view value) = 0;
  // Opens an existing key for writing only (never created) and stores a
  // REG_BINARY value.
  virtual Outcome<Done> write_bytes(std::wstring_view key, std::wstring_view name, const Bytes& value) = 0;
  // Opens an existing key for writing only and deletes a value.
  virtual Outcome<Done> delete_value(std::wstring_view key, std::wstring_view name) = 0;
};

// The full path of the running program, or the system's text of the failure.
using ExecutablePath = std::function<Result<std::wstring>()>;

// "<message> (0xXXXXXXXX)", or the parenthesised code alone when the system
// has no message; the message's trailing line break is dropped.
std::string system_error_text(std::string_view message, std::uint32_t code);

// Whether an approval value (raw bytes, whatever their type) says on.
bool approval_enabled(const Bytes& value);

// The 12-byte record that switches an entry on.
Bytes approval_on_record();

// The quoted path followed by the login flag. Built from the wide path as it
// is: no conversion, so nothing of the path is lost or replaced.
std::wstring login_command(std::wstring_view executable);

Result<bool> registered_name(Registry& registry, std::wstring_view name);
Result<bool> registered(Registry& registry);
Result<void> enable(Registry& registry, const ExecutablePath& executable);
Result<void> disable(Registry& registry);
Result<void> remove_name(Registry& registry, std::wstring_view name);
Result<std::optional<std::wstring>> legacy_command(Registry& registry);
Result<std::optional<bool>> legacy_registered(Registry& registry);
Result<void> remove_legacy(Registry& registry);

// The five backend operations over one registry and one program path.
class RegistryBackend final : public Backend {
 public:
  RegistryBackend(Registry& registry, ExecutablePath executable)
      : registry_(registry), executable_(std::move(executable)) {}
  Result<bool> registered() override { return windows::registered(registry_); }
  Result<void> enable() override { return windows::enable(registry_, executable_); }
  Result<void> disable() override { return windows::disable(registry_); }
  Result<std::optional<bool>> legacy_registered() override { return windows::legacy_registered(registry_); }
  Result<void> remove_legacy() override { return windows::remove_legacy(registry_); }

 private:
  Registry& registry_;
  ExecutablePath executable_;
};

}  // namespace korvane::startup::windows

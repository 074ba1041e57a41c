/*
 * Answers and changes launch at login through two registry values of the same name: the command
 * under `kRunKey` and the approval bytes under `kApprovalKey`. An entry is on when its command
 * exists and its approval does not say off. The code for absence is an ordinary answer here, while
 * other failures go up as text. The older entry is reported or deleted only after `legacy_command`
 * has recognised its command.
 */
#include "platform/startup/windows.h"

#include <algorithm>
#include <cstdio>

namespace korvane::startup {
namespace {

bool is_space(wchar_t c) {
  switch (static_cast<char32_t>(c)) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::wstring_view trim(std::wstring_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// For example, "C:\Apps\Vantrel-Desktop.EXE" --vantrel-login has its path folded to
// c:/apps/vantrel-desktop.exe, which ends in the wanted name, and its trimmed tail equals the
// flag. A further argument, or a flag in other letter case, is refused.
bool owns_windows_command(std::wstring_view command, std::wstring_view exe_name, std::wstring_view flag) {
  if (command.empty() || command.front() != L'"') return false;
  std::wstring_view rest = command.substr(1);
  std::size_t close = rest.find(L'"');
  if (close == std::wstring_view::npos) return false;
  std::wstring path(rest.substr(0, close));
  std::wstring_view tail = rest.substr(close + 1);
  // Windows file names ignore case, but only ASCII is folded here: that is
  // enough for our own file names and never mistakes one name for another.
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
    else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  // The leading slash ties the match to a whole file name; without it, old-vantrel-desktop.exe
  // would match too.
  std::wstring suffix = L"/" + std::wstring(exe_name);
  if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return trim(tail) == flag;
}

bool owns_legacy_windows_command(std::wstring_view command) {
  return owns_windows_command(command, L"vantrel-desktop.exe", L"--vantrel-login");
}

}  // namespace korvane::startup

namespace korvane::startup::windows {
namespace {

// The pointer leads into `outcome` and is null on success, so the outcome must be a named variable
// that outlives it.
template <class T>
const Failure* failed(const Outcome<T>& outcome) {
  return std::get_if<Failure>(&outcome);
}

}  // namespace

bool missing(std::uint32_t code) { return code == kFileNotFound; }

std::string system_error_text(std::string_view message, std::uint32_t code) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.remove_suffix(1);
  char hex[16];
  std::snprintf(hex, sizeof hex, "(0x%08X)", static_cast<unsigned>(code));
  if (message.empty()) return hex;
  return std::string(message) + " " + hex;
}

// A first byte of 3 or 7 means off whatever follows. Otherwise fewer than 8 bytes mean on, and a
// longer value is on only if its last 8 bytes are zero. The record from `approval_on_record`, 2
// and then eleven zeros, therefore reads as on.
bool approval_enabled(const Bytes& value) {
  if (!value.empty() && (value.front() == 3 || value.front() == 7)) return false;
  if (value.size() < 8) return true;
  return std::all_of(value.end() - 8, value.end(), [](std::uint8_t b) { return b == 0; });
}

Bytes approval_on_record() {
  Bytes record(12, 0);
  record[0] = 0x02;
  return record;
}

std::wstring login_command(std::wstring_view executable) {
  std::wstring command = L"\"";
  command += executable;
  command += L"\" ";
  command.append(kLoginFlag.begin(), kLoginFlag.end());
  return command;
}

Result<bool> registered_name(Registry& registry, std::wstring_view name) {
  // The command is not examined: an entry that starts another copy of the
  // program still counts as launch at login being on.
  auto run = registry.read_string(kRunKey, name);
  if (const Failure* f = failed(run)) {
    if (missing(f->code)) return false;
    return fail(f->text);
  }
  auto approval = registry.read_bytes(kApprovalKey, name);
  if (const Failure* f = failed(approval)) {
    if (missing(f->code)) return true;
    return fail(f->text);
  }
  return approval_enabled(std::get<Bytes>(approval));
}

Result<bool> registered(Registry& registry) { return registered_name(registry, kEntryName); }

Result<void> enable(Registry& registry, const ExecutablePath& executable) {
  // The path is fetched first, so a failure there leaves the registry unchanged. The approval must
  // be written as well: an old record saying off would otherwise keep `registered` false despite
  // the new command.
  std::wstring path = TRY(executable());
  auto run = registry.write_string(kRunKey, kEntryName, login_command(path));
  if (const Failure* f = failed(run)) return fail(f->text);
  // The shell creates the approval key itself once it tracks startup apps;
  // where it does not exist yet, an entry without a record counts as on.
  auto approval = registry.write_bytes(kApprovalKey, kEntryName, approval_on_record());
  if (const Failure* f = failed(approval)) {
    if (missing(f->code)) return success();
    return fail(f->text);
  }
  return success();
}

Result<void> remove_name(Registry& registry, std::wstring_view name) {
  auto removed = registry.delete_value(kRunKey, name);
  // An absent value counts as removed, so a repeated call succeeds. The approval value stays, but
  // `registered_name` looks for the command first, so a leftover record alone never counts as on.
  if (const Failure* f = failed(removed); f && !missing(f->code)) return fail(f->text);
  return success();
}

Result<void> disable(Registry& registry) { return remove_name(registry, kEntryName); }

Result<std::optional<std::wstring>> legacy_command(Registry& registry) {
  auto command = registry.read_string(kRunKey, kLegacyEntryName);
  if (const Failure* f = failed(command)) {
    if (missing(f->code)) return std::optional<std::wstring>();
    return fail(f->text);
  }
  auto& text = std::get<std::wstring>(command);
  if (!owns_legacy_windows_command(text)) return std::optional<std::wstring>();
  return std::optional<std::wstring>(std::move(text));
}

Result<std::optional<bool>> legacy_registered(Registry& registry) {
  auto current = registry.read_string(kRunKey, kEntryName);
  if (const Failure* f = failed(current)) {
    if (!missing(f->code)) return fail(f->text);
  } else {
    // The current entry's presence settles it, even when it is switched off; the older one is then
    // not consulted.
    return std::optional<bool>();
  }
  if (!TRY(legacy_command(registry))) return std::optional<bool>();
  return std::optional<bool>(TRY(registered_name(registry, kLegacyEntryName)));
}

Result<void> remove_legacy(Registry& registry) {
  // Ownership is checked again before the delete, so another program's command under the older
  // name is kept and the call still succeeds.
  if (!TRY(legacy_command(registry))) return success();
  return remove_name(registry, kLegacyEntryName);
}

}  // namespace korvane::startup::windows

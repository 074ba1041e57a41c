/*
 * Manages launch at login by writing, reading and deleting desktop entry files in the user's
 * autostart folder. Reading goes through a small key-file parser: a raw value is found first, its
 * string escapes are undone, and only then is an Exec line split into arguments. Writing applies
 * the same two layers in the opposite order. The backend keeps no state of its own about
 * registration, so each question is answered from the files as they are now. An entry under the
 * older name counts only when its command line proves whose it is.
 */
#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "atomic_file.h"
#include "path_text.h"
#include "platform/linux/desktop_entry.h"

namespace korvane::startup::xdg {
namespace fs = std::filesystem;

namespace {

// Also drops a trailing carriage return, so files with CRLF line ends parse the same way. The
// result points into the caller's text.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The raw value of `key` in the [Desktop Entry] group. A repeated key takes
// its last value, as GLib's key-file reader does.
std::optional<std::string_view> raw_value(std::string_view entry, std::string_view key) {
  std::optional<std::string_view> found;
  bool in_main_group = false;
  while (!entry.empty()) {
    // On a last line without a newline, find gives npos: substr then takes the rest, and the
    // removal below empties the view and ends the loop.
    std::size_t end = entry.find('\n');
    std::string_view line = trim_blanks(entry.substr(0, end));
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches matching off, so an Exec key in an action group is not
      // mistaken for the main one.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    std::size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    // Splits at the first equals sign only: "Exec=app --mode=x" gives the value "app --mode=x".
    if (trim_blanks(line.substr(0, equals)) == key) found = trim_blanks(line.substr(equals + 1));
  }
  return found;
}

// The key file's string escapes, applied by readers before any Exec quoting.
std::string unescape_string(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (raw[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, since it may belong to the Exec quoting that is
      // read afterwards.
      default: out += '\\'; out += raw[i];
    }
  }
  return out;
}

std::string escape_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}


// Only the exact lower-case words count. "True", "1" or a missing key all give none, which leaves
// the choice to the caller.
std::optional<bool> boolean_value(std::string_view entry, std::string_view key) {
  auto raw = raw_value(entry, key);
  if (raw == "true") return true;
  if (raw == "false") return false;
  return std::nullopt;
}

std::string file_problem(const fs::path& file, const std::string& text) { return display_utf8(file) + ": " + text; }

// Keeps a missing file apart from an empty one.
struct EntryFile {
  bool present = false;
  std::string text;
};

Result<EntryFile> read_entry(const fs::path& file) {
  std::error_code ec;
  auto status = fs::status(file, ec);
  // Tested before the error code, which may be set for a missing file too. A missing folder or a
  // dangling link also counts as no entry, not as a failure.
  if (status.type() == fs::file_type::not_found) return EntryFile{};
  if (ec) return fail(file_problem(file, ec.message()));
  CappedRead read = read_capped(file, kEntrySizeLimit);
  if (read.status == CappedRead::Status::too_large)
    return fail(file_problem(file, std::generic_category().message(EFBIG)));
  if (read.status != CappedRead::Status::ok) return fail(file_problem(file, read.problem));
  return EntryFile{true, std::move(read.bytes)};
}

// Removing a file that does not exist sets no error, so repeating the call succeeds.
Result<void> remove_entry(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail(file_problem(file, ec.message()));
  return success();
}

}  // namespace

// With XDG_CONFIG_HOME "conf" and HOME "/home/u", the relative value is passed over and the result
// is "/home/u/.config/autostart". An empty value is not absolute either and is passed over the
// same way.
Result<fs::path> autostart_folder_from(const std::optional<fs::path>& xdg_config_home,
                                       const std::optional<fs::path>& home) {
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (xdg_config_home && xdg_config_home->is_absolute()) return *xdg_config_home / "autostart";
  if (home && home->is_absolute()) return *home / ".config" / "autostart";
  return fail("The autostart folder cannot be determined: neither XDG_CONFIG_HOME nor HOME names a folder.");
}

Result<fs::path> autostart_folder() {
  auto variable = [](const char* name) -> std::optional<fs::path> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return fs::path(value);
  };
  return autostart_folder_from(variable("XDG_CONFIG_HOME"), variable("HOME"));
}

Result<std::string> entry_text(const fs::path& program) {
  auto path = exact_utf8(program);
  // Entries are UTF-8 text; a replaced byte would name another program.
  if (!path) return fail("The program's path is not valid UTF-8 text, so no autostart entry can name it.");
  // The argument is quoted first and the whole line is escaped below, because readers undo the
  // string escapes before the quoting. In the other order, a backslash in the path would not
  // survive.
  std::string exec = platform::desktop_entry::quote_exec_argument(*path) + " " + std::string(kLoginFlag);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Korvane Desktop\n"
         "Exec=" + escape_string(exec) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// An Exec key with an empty value gives an empty list, not none. The line "/opt/a b/app" --x, with
// the quotes as shown, gives two arguments: /opt/a b/app and --x.
std::optional<std::vector<std::string>> exec_arguments(std::string_view entry) {
  auto raw = raw_value(entry, "Exec");
  if (!raw) return std::nullopt;
  std::string line = unescape_string(*raw);
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
    if (i == line.size()) break;
    std::string argument;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside quotes a backslash makes the next character literal, so an escaped quote does not
        // close the argument.
        if (c == '\\' && i < line.size()) c = line[i++];
        argument += c;
      }
      if (!closed) return std::nullopt;
      // A closing quote must end the argument; text joined to it, as in "a"b, makes the whole line
      // unparsable.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') argument += line[i++];
    }
    // A doubled percent sign stands for one, so 100%% becomes 100%. Other percent codes are left
    // as they are.
    std::string unpercent;
    for (std::size_t k = 0; k < argument.size(); ++k) {
      unpercent += argument[k];
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    }
    arguments.push_back(std::move(unpercent));
  }
  return arguments;
}

// Either switch alone is enough to turn the entry off, and an entry with neither key is on.
bool entry_enabled(std::string_view entry) {
  if (boolean_value(entry, "Hidden") == true) return false;
  if (boolean_value(entry, "X-GNOME-Autostart-enabled") == false) return false;
  return true;
}

bool owns_legacy_entry(std::string_view entry) {
  auto arguments = exec_arguments(entry);
  if (!arguments || arguments->size() != 2) return false;
  const std::string& program = (*arguments)[0];
  std::string suffix = "/" + std::string(kLegacyProgram);
  // The leading slash demands a whole file name: /opt/vantrel-desktop matches, but
  // /opt/my-vantrel-desktop and a bare vantrel-desktop do not.
  return program.size() > suffix.size() && program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         (*arguments)[1] == kLegacyLoginFlag;
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

Result<bool> AutostartBackend::registered() {
  EntryFile entry = TRY(read_entry(folder_ / kEntryFile));
  return entry.present && entry_enabled(entry.text);
}

// The path and text are worked out before the disk is touched, so a failure there changes nothing.
// Writing the full entry also replaces one that was switched off.
Result<void> AutostartBackend::enable() {
  fs::path program = TRY(program_());
  std::string text = TRY(entry_text(program));
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail(file_problem(folder_, ec.message()));
  return write_atomic(folder_ / kEntryFile, text);
}

Result<void> AutostartBackend::disable() { return remove_entry(folder_ / kEntryFile); }

Result<std::optional<bool>> AutostartBackend::legacy_registered() {
  // An entry under the current name settles the matter even when it is switched off, so the older
  // one is not consulted.
  if (TRY(read_entry(folder_ / kEntryFile)).present) return std::optional<bool>();
  EntryFile legacy = TRY(read_entry(folder_ / kLegacyEntryFile));
  if (!legacy.present || !owns_legacy_entry(legacy.text)) return std::optional<bool>();
  return std::optional<bool>(entry_enabled(legacy.text));
}

Result<void> AutostartBackend::remove_legacy() {
  EntryFile legacy = TRY(read_entry(folder_ / kLegacyEntryFile));
  // Ownership is checked again before deleting, so a file of the same name that starts something
  // else stays.
  if (!legacy.present || !owns_legacy_entry(legacy.text)) return success();
  return remove_entry(folder_ / kLegacyEntryFile);
}

}  // namespace korvane::startup::xdg

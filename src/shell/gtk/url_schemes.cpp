/*
 * Makes a program the current user's handler for link schemes by writing two files: a desktop
 * entry under data_home and the mimeapps.list under config_home. Each text is built in memory with
 * GKeyFile and then put in place by write_atomically. The entry goes first, so the list does not
 * come to name an entry that could not be written. desktop_id ties the two together, as the
 * entry's file name and as the handler named in the list. A failed step ends the registration, and
 * an entry already written then stays.
 */
#include "shell/gtk/url_schemes.h"

#include "atomic_file.h"
#include "platform/linux/desktop_entry.h"

#include <glib.h>

#include <algorithm>
#include <system_error>

namespace korvane::shell::gtk {
namespace {

// Takes over the error: the message is copied before the error is freed, so the caller's pointer
// is dead afterwards.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Temporary file beside the target, then rename: a reader never sees half a file.
// The entry and the user's association list are replaced whole, never left
// half-written.
Result<void> write_atomically(const std::filesystem::path& target, const std::string& content) {
  std::error_code ec;
  // A folder that already exists sets no error here, so first and later registrations take the
  // same path.
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return fail("Could not create " + target.parent_path().string() + ": " + ec.message());
  if (auto written = write_atomic(target, content); !written)
    return fail("Could not replace " + target.string() + ": " + written.error());
  return success();
}

// Every scheme ends in a semicolon, as key file lists do: "a" and "b" give
// "x-scheme-handler/a;x-scheme-handler/b;".
std::string desktop_entry(const SchemeRegistration& r) {
  std::string mime;
  for (const auto& scheme : r.schemes) mime += "x-scheme-handler/" + scheme + ";";
  GKeyFile* entry = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME, r.name.c_str());
  // set_string escapes backslashes for the key file; exec_quote did the rest.
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        (exec_quote(r.program.string()) + " %u").c_str());
  g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime.c_str());
  g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  gsize length = 0;
  char* data = g_key_file_to_data(entry, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  g_key_file_free(entry);
  return text;
}

// Returns the whole new list and writes nothing. A missing file counts as an empty list.
// Registering twice changes nothing more, because our own id is skipped when the old handlers are
// copied: "a.desktop;k.desktop;" with our id k.desktop becomes "k.desktop;a.desktop;".
Result<std::string> with_defaults(const std::filesystem::path& mimeapps, const SchemeRegistration& r) {
  GKeyFile* list = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(list, mimeapps.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    // Has to be asked before take_error frees the error.
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string reason = take_error(error);
    if (!missing) {
      g_key_file_free(list);
      // Rewriting a list we cannot read would throw away the user's choices.
      return fail("Could not read " + mimeapps.string() + ": " + reason);
    }
  }
  for (const auto& scheme : r.schemes) {
    std::string type = "x-scheme-handler/" + scheme;
    g_key_file_set_string(list, "Default Applications", type.c_str(), r.desktop_id.c_str());
    // Keep other handlers the user added; put ours first.
    gsize count = 0;
    // A scheme without associations gives null and a count of 0; the loop is then skipped and
    // g_strfreev accepts the null.
    char** added = g_key_file_get_string_list(list, "Added Associations", type.c_str(), &count, nullptr);
    // These pointers are borrowed from desktop_id and added, so added may be freed only once the
    // key file has copied them.
    std::vector<const char*> ids{r.desktop_id.c_str()};
    for (gsize i = 0; i < count; ++i)
      if (r.desktop_id != added[i]) ids.push_back(added[i]);
    g_key_file_set_string_list(list, "Added Associations", type.c_str(), ids.data(), ids.size());
    g_strfreev(added);
  }
  gsize length = 0;
  char* data = g_key_file_to_data(list, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  g_key_file_free(list);
  return text;
}

}  // namespace

// desktop_entry quotes only the program path with this and appends %u afterwards, since a field
// code must stand outside quotes to be replaced by the link.
std::string exec_quote(const std::string& argument) { return platform::desktop_entry::quote_exec_argument(argument); }

Result<void> register_schemes(const SchemeRegistration& r) {
  auto entry = r.data_home / "applications" / r.desktop_id;
  TRY(write_atomically(entry, desktop_entry(r)));
  auto mimeapps = r.config_home / "mimeapps.list";
  auto list = TRY(with_defaults(mimeapps, r));
  TRY(write_atomically(mimeapps, list));
  return success();
}

}  // namespace korvane::shell::gtk

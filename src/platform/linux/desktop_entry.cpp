/*
 * Quotes an Exec argument by putting a backslash before four special characters and doubling
 * percent signs: a$b% becomes "a\$b%%".
 */
#include "platform/linux/desktop_entry.h"

namespace korvane::platform::desktop_entry {

std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

}  // namespace korvane::platform::desktop_entry

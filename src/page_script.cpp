/*
 * Writes JSON values as script literals and wraps one in a statement that dispatches a window
 * event.
 */
#include "page_script.h"

namespace korvane::page_script {

std::string json_literal(const json::Json& value) {
  const std::string text = json::dump_compact(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      // Otherwise a string holding a closing script tag could end an inline script early.
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The separator takes three UTF-8 bytes, E2 80 A8 or A9; the loop's own step passes the
      // third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string window_event(std::string_view name, const json::Json& detail) {
  return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "',{detail:" + json_literal(detail) + "}));";
}

}  // namespace korvane::page_script

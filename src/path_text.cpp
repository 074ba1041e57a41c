/*
 * Converts between native paths and UTF-8. Both outward functions run one walk, to_utf8, and
 * differ only in the callback for an element that is not text: the exact form stops there, the
 * display form writes a replacement and goes on.
 */
#include "path_text.h"

#include "text.h"

#include <cstdint>

namespace korvane {
namespace {

using text::append_utf8;
using text::kReplacement;
using text::next_code_point;

// Walks the native form; `on_invalid` decides what an element that is not
// text becomes. Returns false when the walk was stopped.
template <class OnInvalid>
bool to_utf8(const std::filesystem::path::string_type& native, std::string& out, OnInvalid on_invalid) {
#ifdef _WIN32
  for (std::size_t i = 0; i < native.size(); ++i) {
    char32_t c = static_cast<char16_t>(native[i]);
    // The bounds test comes before the read of the next unit, so a high surrogate at the very end
    // falls to the branch below as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size() && static_cast<char16_t>(native[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(native[i + 1]) <= 0xDFFF) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(native[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (!on_invalid(out)) return false;
      continue;
    }
    append_utf8(out, c);
  }
#else
  std::string_view s = native;
  // The loop has no step of its own: next_code_point must move i forward even when it returns
  // nothing.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    if (next_code_point(s, i)) {
      out.append(s.substr(start, i - start));
    } else if (!on_invalid(out)) {
      return false;
    }
  }
#endif
  return true;
}

}  // namespace

std::optional<std::string> exact_utf8(const std::filesystem::path& path) {
  std::string out;
  // What was written before the stop is dropped with `out`.
  if (!to_utf8(path.native(), out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::string display_utf8(const std::filesystem::path& path) {
  std::string out;
  to_utf8(path.native(), out, [](std::string& o) {
    append_utf8(o, kReplacement);
    return true;
  });
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  std::wstring wide;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i).value_or(kReplacement);
    if (c >= 0x10000) {
      // The reverse of the walk above: 0x1F600 splits into 0xD83D and 0xDE00.
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
  }
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace korvane

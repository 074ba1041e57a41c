#include "path_text.h"

#include <cstdint>

namespace korvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at `i` and advances past it; an invalid sequence
// (overlong, surrogate, beyond U+10FFFF, truncated) yields none and skips one
// byte.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return std::nullopt;
  }
  char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return c;
}

// Walks the native form; `on_invalid` decides what an element that is not
// text becomes. Returns false when the walk was stopped.
template <class OnInvalid>
bool to_utf8(const std::filesystem::path::string_type& native, std::string& out, OnInvalid on_invalid) {
#ifdef _WIN32
  for (std::size_t i = 0; i < native.size(); ++i) {
    char32_t c = static_cast<char16_t>(native[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size() && static_cast<char16_t>(native[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(native[i + 1]) <= 0xDFFF) {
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
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    if (next_utf8(s, i)) {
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
    char32_t c = next_utf8(text, i).value_or(kReplacement);
    if (c >= 0x10000) {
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

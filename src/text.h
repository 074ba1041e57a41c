#pragma once

// Text measures on UTF-8 strings that the document rules share with the
// pages: lengths count Unicode code points, never bytes or UTF-16 units.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i` and moves past it. An invalid sequence
// (overlong, surrogate, beyond U+10FFFF, truncated) yields none and moves past
// one byte.
std::optional<char32_t> next_code_point(std::string_view utf8, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// Decodes UTF-8; a malformed sequence yields U+FFFD for its first byte and
// decoding goes on.
std::vector<char32_t> code_points(std::string_view utf8);

std::size_t code_point_count(std::string_view utf8);

// The value of one hexadecimal digit in either case, or -1.
int hex_value(char c);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// True when the text has a character other than White_Space ones.
bool has_visible_text(std::string_view utf8);

}  // namespace korvane::text

#pragma once

// Text measures on UTF-8 strings that the document rules share with the
// pages: lengths count Unicode code points, never bytes or UTF-16 units.

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvane::text {

// Decodes well-formed UTF-8 (as every parsed JSON string is). A malformed
// sequence yields U+FFFD for its first byte and decoding goes on.
std::vector<char32_t> code_points(std::string_view utf8);

std::size_t code_point_count(std::string_view utf8);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// True when the text has a character other than White_Space ones.
bool has_visible_text(std::string_view utf8);

}  // namespace korvane::text

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// The sixteen bytes of a UUID written in one of four forms, hexadecimal digits
// in either case: hyphenated (8-4-4-4-12), 32 plain digits, hyphenated inside
// braces, or hyphenated after "urn:uuid:". Version and variant digits are not
// checked: any 128-bit value is a UUID here.
std::optional<Bytes> parse(std::string_view text);

}  // namespace korvane::uuid

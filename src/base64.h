#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::base64 {

// Standard base64 with padding and nothing else: no whitespace, no URL-safe
// alphabet, and the unused low bits of the last symbol must be zero, so every
// byte string has exactly one accepted text.
std::optional<std::string> decode_strict(std::string_view text);

}  // namespace korvane::base64

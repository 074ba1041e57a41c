#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::base64 {

// Standard base64 with padding and nothing else: no whitespace, no URL-safe
// alphabet, and the unused low bits of the last symbol must be zero, so every
// byte string has exactly one accepted text.
std::optional<std::string> decode_strict(std::string_view text);

// Standard base64 with padding: the one text decode_strict accepts for `bytes`.
std::string encode(std::string_view bytes);

// The URL-safe alphabet ("-" and "_") without padding, as compact JOSE
// serialisations use it. Just as strict: no "=", nothing outside the
// alphabet, a length that no byte string has is refused, and the unused low
// bits of the last symbol must be zero.
std::optional<std::string> decode_url_unpadded(std::string_view text);

}  // namespace korvane::base64

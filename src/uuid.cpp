/*
 * Recognises each written form by its length, takes off braces or prefix, and hands 32 digits to
 * one decoder. The accepted lengths 32, 36, 38 and 9 + 36 = 45 differ, so a text matches one form
 * at most; the "urn:uuid:" prefix must be in lower case.
 */
#include "uuid.h"

#include "text.h"

namespace korvane::uuid {
namespace {

using text::hex_value;

// `digits` holds exactly 32 hexadecimal digits once the hyphens are gone.
std::optional<Bytes> from_digits(std::string_view digits) {
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hex_value(digits[2 * i]);
    int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::optional<Bytes> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string_view::size_type groups[] = {8, 13, 18, 23};
  std::array<char, 32> digits{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == groups[0] || i == groups[1] || i == groups[2] || i == groups[3];
    // Hyphens must stand at these four places and nowhere else, so exactly 36 - 4 = 32 characters
    // reach digits and out stays within it.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits[out++] = text[i];
  }
  return from_digits(std::string_view(digits.data(), digits.size()));
}

}  // namespace

std::optional<Bytes> parse(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == 32) return from_digits(text);
  if (text.size() == 36) return parse_hyphenated(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_hyphenated(text.substr(1, 36));
  if (text.size() == urn.size() + 36 && text.starts_with(urn)) return parse_hyphenated(text.substr(urn.size()));
  return std::nullopt;
}

}  // namespace korvane::uuid

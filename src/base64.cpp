/*
 * Converts between bytes and base64 text, accepting just one spelling for a given byte string.
 * Both decoders share decode_symbols and differ in the table they pass and in their handling of
 * padding. The tables are built at compile time from the same alphabet strings, and encode reads
 * the standard one directly, so the two directions cannot drift apart.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace korvane::base64 {
namespace {

constexpr const char* kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Has an entry for each of the 256 byte values, so a lookup needs no range check; -1 marks a byte
// outside the alphabet. The padding sign is such a byte in both tables.
constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

// Decodes symbols only (no padding). A tail of two symbols carries one byte
// and four unused bits, one of three symbols two bytes and two unused bits;
// a tail of one symbol carries no whole byte and is refused.
std::optional<std::string> decode_symbols(std::string_view symbols, const std::array<std::int8_t, 256>& table) {
  if (symbols.size() % 4 == 1) return std::nullopt;
  std::string out;
  // Three bytes for each full group, plus at most two from the tail.
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    std::int8_t v = table[static_cast<unsigned char>(symbols[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    // Four symbols of six bits make three bytes. "TWFu" has the values 19, 22, 5 and 46, which
    // join to 0x4D616E, or "Man".
    if (i % 4 == 3) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
    }
  }
  switch (symbols.size() % 4) {
    case 2:
      // "TQ" joins to 0x4D0: the low four bits are zero and the rest is "M". "TR" would give the
      // same byte, so its set low bit gets it refused.
      if (acc & 0x0F) return std::nullopt;
      out.push_back(static_cast<char>((acc >> 4) & 0xFF));
      break;
    case 3:
      if (acc & 0x03) return std::nullopt;
      out.push_back(static_cast<char>((acc >> 10) & 0xFF));
      out.push_back(static_cast<char>((acc >> 2) & 0xFF));
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // At most two signs are taken off. In "T===" a third one stays behind and fails the table
  // lookup.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  return decode_symbols(text.substr(0, text.size() - pad), kStandardTable);
}

std::optional<std::string> decode_url_unpadded(std::string_view text) { return decode_symbols(text, kUrlSafeTable); }

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char, since a negative char would spread its sign bits over the
  // neighbouring bytes.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Written as an addition because size() - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out.push_back(kStandard[(n >> shift) & 0x3F]);
  }
  // A lone "M" becomes 0x4D0000, whose first two symbols are 19 and 16, giving "TQ==".
  if (bytes.size() - i == 1) {
    std::uint32_t n = byte(i) << 16;
    out.push_back(kStandard[(n >> 18) & 0x3F]);
    out.push_back(kStandard[(n >> 12) & 0x3F]);
    out += "==";
  } else if (bytes.size() - i == 2) {
    std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kStandard[(n >> 18) & 0x3F]);
    out.push_back(kStandard[(n >> 12) & 0x3F]);
    out.push_back(kStandard[(n >> 6) & 0x3F]);
    out += '=';
  }
  return out;
}

}  // namespace korvane::base64

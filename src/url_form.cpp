/*
 * Splits a query into pairs and decodes each half afterwards, so an escaped "&" or "=" stays data
 * inside its key or value.
 */
#include "url_form.h"

#include "text.h"

namespace korvane::url {

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (plus_is_space && c == '+') {
      out += ' ';
      continue;
    }
    // For "%41" i + 2 is 2 and the size 3, so both digits are there and give 4 * 16 + 1 = 65, "A";
    // a trailing "%4" fails the test.
    if (c == '%' && i + 2 < text.size()) {
      const int high = text::hex_value(text[i + 1]);
      const int low = text::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::vector<FormPair> form_pairs(std::string_view query) {
  std::vector<FormPair> pairs;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    // A piece without "=" becomes a key with an empty value.
    std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.push_back({percent_decode(key, true), percent_decode(value, true)});
  }
  return pairs;
}

}  // namespace korvane::url

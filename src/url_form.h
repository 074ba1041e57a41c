#pragma once

// The query of a URL read as form-encoded pairs, the way browsers and web
// sites write them: pairs split on "&", name and value split on the first
// "=", "+" read as a space and percent-escapes decoded to bytes.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::url {

struct FormPair {
  std::string key;
  std::string value;

  friend bool operator==(const FormPair&, const FormPair&) = default;
};

// Percent-escapes decoded to bytes, and "+" read as a space when asked. A "%"
// not followed by two hexadecimal digits stays as written.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Every pair in written order, repeated keys included; callers judge repeats
// themselves. Empty pieces between "&"s are no pairs. A "%" not followed by
// two hexadecimal digits stays as written.
std::vector<FormPair> form_pairs(std::string_view query);

}  // namespace korvane::url

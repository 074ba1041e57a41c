/*
 * Splits an absolute URL into its parts and joins them again. Parsing checks every character
 * first, then takes the scheme, the authority if there is one, the fragment, the query and finally
 * the path. The scheme decides the rules: http and https need a host, lowercase it and drop their
 * default port, while other schemes may go without. Percent escapes are left as they stand. The
 * first failure ends the parse with its message.
 */
#include "url.h"

#include <charconv>

namespace korvane::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Having a default port is what marks a scheme as special, so adding one to default_port also
// brings in the stricter host and path rules.
bool special(std::string_view scheme) { return default_port(scheme).has_value(); }

bool host_character(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The dot allows an IPv4 tail, as in ::ffff:1.2.3.4.
bool ipv6_character(char c) {
  return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
}

Result<std::string> parse_host(std::string_view text, bool special_scheme) {
  if (text.empty()) return fail("the host is empty");
  if (text.front() == '[') {
    // The shortest address accepted is "[::]", four characters. The brackets stay part of the
    // host, so serialize can write it back unchanged.
    if (text.size() < 4 || text.back() != ']') return fail("the IPv6 address is not closed");
    for (char c : text.substr(1, text.size() - 2))
      if (!ipv6_character(c)) return fail("the IPv6 address has a character it cannot hold");
    return lowered(text);
  }
  for (char c : text)
    if (!host_character(c)) return fail("the host has a character it cannot hold");
  return special_scheme ? lowered(text) : std::string(text);
}

// The part between "//" and the path: user name and password, host, port.
// Only a URL of a scheme other than http(s) may have an empty host, and then
// nothing else in its authority.
Result<void> parse_authority(Url& url, std::string_view authority, bool special_scheme) {
  // The last "@" ends the user info, so an earlier one belongs to the name or password.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first colon splits, so "u:p:q" has the password "p:q". "u:" has an empty password and
    // "u" has none, a difference serialize keeps.
    std::size_t split = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
  }

  // The port follows the last ":" outside an IPv6 address's brackets.
  std::size_t host_end = authority.size();
  std::size_t bracket = authority.rfind(']');
  // In "[::1]" the last colon, at 2, lies before the bracket at 4 and starts no port; in
  // "[::1]:8080" the colon at 5 does.
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket))
    host_end = port_colon;
  std::string_view host = authority.substr(0, host_end);
  if (host.empty()) {
    if (special_scheme || at != std::string_view::npos || host_end != authority.size())
      return fail("the host is empty");
    // An empty host is still a host: serialize writes "//" for it, but not for an unset one.
    url.host = std::string();
    return success();
  }
  url.host = TRY(parse_host(host, special_scheme));
  if (host_end < authority.size()) {
    std::string_view digits = authority.substr(host_end + 1);
    // A colon with nothing after it is accepted and leaves the port unset.
    if (!digits.empty()) {
      unsigned value = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      bool all_digits = true;
      for (char c : digits) all_digits = all_digits && is_digit(c);
      // The error code catches numbers too big for unsigned, the last test those that fit it but
      // exceed 65535.
      if (!all_digits || error != std::errc() || end != digits.data() + digits.size() || value > 65535)
        return fail("the port is not a number from 0 to 65535");
      // For other schemes default_port is empty and equals no number, so their port is kept.
      if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) url.port = static_cast<std::uint16_t>(value);
    }
  }

  return success();
}

}  // namespace

Result<Url> parse(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return fail("the URL has a space, a control or a non-ASCII character");
    if (c == '\\') return fail("the URL has a backslash");
  }

  Url url;
  std::size_t colon = text.find(':');
  // An empty text has no colon, so text[0] is not reached for it.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return fail("the URL has no scheme");
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail("the scheme is not valid");
  url.scheme = lowered(text.substr(0, colon));
  const bool special_scheme = special(url.scheme);
  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    TRY(parse_authority(url, authority, special_scheme));
  } else if (special_scheme) {
    return fail("the URL has no authority");
  }

  // The fragment is cut off before the query is sought, since a "?" after "#" belongs to the
  // fragment.
  std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) {
    url.fragment = std::string(rest.substr(fragment + 1));
    rest = rest.substr(0, fragment);
  }
  std::size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    url.query = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }
  url.path = rest.empty() && special_scheme ? "/" : std::string(rest);
  return url;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || url.password) {
      out += url.username;
      if (url.password) out += ":" + *url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace korvane::url

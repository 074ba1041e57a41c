#pragma once

// Absolute URLs ("scheme://host/path?query#fragment"), read the way a
// browser reads them where that matters for comparing origins: the scheme
// and an http(s) host in lower case, a default port dropped, an empty http(s)
// path read as "/". An http(s) URL needs a host; a URL of another scheme may
// have an empty host ("scheme:///path") or none at all ("scheme:/path",
// "scheme:path"). Anything unusual is refused instead of being repaired:
// non-ASCII text (no international domain names), spaces and control
// characters, backslashes, percent signs in the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace korvane::url {

struct Url {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // empty when none
  std::optional<std::string> password;  // present when the text had "user:...@"
  std::optional<std::string> host;      // absent without "//"; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;    // absent when not written or the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"; present (maybe empty) when "?" was written
  std::optional<std::string> fragment;  // without "#"
};

// The error is an English description for logs and tests; callers answer
// with their own message.
Result<Url> parse(std::string_view text);

// The URL written out again; parse(serialize(u)) gives u back.
std::string serialize(const Url& url);

}  // namespace korvane::url

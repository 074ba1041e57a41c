#pragma once

// How the shell answers a page request under the app's own origin, from the
// embedded asset table. Platform-neutral: a shell's scheme handler copies the
// status, content type, headers and body into its web view's response.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config.h"
#include "page_assets.h"

namespace korvane::assets {

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The table key a request path names: one trailing "/" removed, percent-
// decoded, the empty path taken as "index.html", components joined by "/".
std::string key_for_path(std::string_view request_path);

// Answers a request path (the path part of the address, still percent-
// encoded) from `table`. HTML pages carry the policy `csp` with the table's
// hashes added to script-src; a path outside the table gets 404.
Response serve(const PageAssetTable& table, const std::vector<config::CspDirective>& csp,
               std::string_view request_path);

}  // namespace korvane::assets

// One relay call through the program's relay proxy and libcurl client, for
// the end-to-end tests' relay simulator:
//
//   korvane-relay-call --origin URL [--trust CA.pem] METHOD PATH TOKEN [BODY]
//
// prints {"answer": {"status": ..., "data": ...}} and ends with 0, or
// {"error": "..."} (the proxy's message) and ends with 1. Without --trust the
// client trusts the system's store, as the program does.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "platform/linux/relay_http_curl.h"
#include "relay_proxy.h"

int main(int argc, char** argv) {
  using namespace korvane;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> origin;
  connection::CurlClientOptions options;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--origin" && i + 1 < args.size()) origin = args[++i];
    else if (args[i] == "--trust" && i + 1 < args.size()) options.trusted_certificates = std::filesystem::path(args[++i]);
    else rest.push_back(args[i]);
  }
  if (!origin || rest.size() < 3 || rest.size() > 4) {
    std::cerr << "usage: korvane-relay-call --origin URL [--trust CA.pem] METHOD PATH TOKEN [BODY]\n";
    return 2;
  }
  std::optional<json::Json> body;
  if (rest.size() == 4) {
    auto parsed = json::parse_strict(rest[3]);
    if (!parsed) {
      std::cerr << "body is not JSON: " << parsed.error() << "\n";
      return 2;
    }
    body = std::move(parsed).value();
  }
  connection::RelayRoute route{*origin, [&](const connection::HttpClientSettings& settings) {
                                 return connection::make_curl_client(settings, options);
                               }};
  auto answer = connection::request_through(route, rest[0], rest[1], rest[2], body);
  if (!answer) {
    std::cout << json::dump_compact(json::Json{{"error", answer.error()}}) << "\n";
    return 1;
  }
  std::cout << json::dump_compact(json::Json{{"answer", connection::to_json(answer.value())}}) << "\n";
  return 0;
}

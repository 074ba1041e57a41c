#pragma once

// The host's only network client: it forwards the control page's relay calls
// to the service's API origin over HTTPS. Only the seven method-and-path
// shapes of the relay protocol pass; each call carries the page's bearer
// token, sends at most 64 KiB of JSON, reads at most 24 MiB + 4 KiB back and
// answers the HTTP status with the parsed JSON body. Nothing is kept between
// calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json.h"
#include "relay_http.h"
#include "result.h"
#include "url.h"

namespace korvane::connection {

// The service's API origin, which release builds set as their relay origin.
inline constexpr std::string_view kServiceApiOrigin = "https://api.korvane.app";

// The local development endpoint: a relay run by hand on this machine, the
// only place a plain-http relay may be.
inline constexpr std::string_view kDevelopmentHostName = "localhost";
inline constexpr std::string_view kDevelopmentAddress = "127.0.0.1";
inline constexpr std::uint16_t kDevelopmentPort = 8787;
inline constexpr std::string_view kDevelopmentRelayOrigin = "http://localhost:8787";

inline constexpr std::size_t kMaxRelayPathBytes = 256;
inline constexpr std::size_t kMaxRequestBodyBytes = 65536;
// Room for an apply envelope of 24 MiB inside the inbox answer.
inline constexpr std::size_t kMaxAnswerBodyBytes = 25'169'920;
inline constexpr std::chrono::milliseconds kRelayTimeout{15'000};

// The relay origin fixed when the program was built (the KORVANE_RELAY_ORIGIN
// build setting); absent in a build made without one, which then talks to the
// local development endpoint.
std::optional<std::string_view> relay_origin_setting();

struct RelayAnswer {
  std::uint16_t status = 0;  // any status: a 404 is an answer, not a failure
  json::Json data;
};

// {"status": ..., "data": ...}, the value the page's call resolves with.
json::Json to_json(const RelayAnswer& answer);

// Success for one of the seven calls, else "不允许的连接请求。".
Result<void> validate_relay_path(std::string_view method, std::string_view path);

// The relay origin in force, checked: a bare https origin, or plain http on
// the local development endpoint.
Result<url::Url> relay_url();
// The same check of a given setting (absent: the local development endpoint).
Result<url::Url> relay_url_from(std::optional<std::string_view> setting);

// One relay call: the proxy's whole rule set over a given relay origin
// setting and client factory. `body` absent or JSON null sends no body.
struct RelayRoute {
  std::optional<std::string_view> origin;
  HttpClientFactory make_client;
};
Result<RelayAnswer> request_through(const RelayRoute& route, std::string_view method, std::string_view path,
                                    std::string_view token, const std::optional<json::Json>& body);

// One relay call to the relay origin in force with the platform's client.
// It blocks for up to the relay time-out; callers run it as a task of their
// own. Defined beside the platform's client (libcurl on Linux, WinHTTP on
// Windows).
Result<RelayAnswer> request(std::string_view method, std::string_view path, std::string_view token,
                            const std::optional<json::Json>& body);

}  // namespace korvane::connection

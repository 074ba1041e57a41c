#pragma once

// The one network seam of the host: an HTTP client that makes a single relay
// call. The rules of the call (which calls exist, the caps, the time-out, the
// messages) are decided by the relay proxy; a platform client only moves the
// bytes: libcurl on Linux, WinHTTP on Windows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::connection {

struct HttpClientSettings {
  // Covers the whole call, from connecting to the last byte of the answer.
  std::chrono::milliseconds total_timeout{0};
};

struct HttpRequest {
  std::string method;  // "GET", "DELETE" or "POST"
  std::string url;     // absolute http or https URL
  std::string bearer_token;
  std::optional<std::string> json_body;  // sent with the content type application/json
};

enum class HttpOutcome {
  answered,     // the head and the whole body arrived
  not_sent,     // connection, TLS or time-out failure before the answer's head
  interrupted,  // failure after the head, or the body reader asked to stop
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::not_sent;
  std::uint16_t status = 0;  // the final answer's status; set once the head arrived
};

// Receives the answer body piece by piece; answering false stops the transfer.
using HttpBodyReader = std::function<bool(std::string_view piece)>;

// Every client follows no redirect (a 3xx answer is the answer), verifies the
// server certificate against the system's trust store, sends only the headers
// the request names (Authorization with the Bearer scheme, and Content-Type
// with a body) beside those HTTP itself needs, and asks for no compression.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) = 0;
};

// Builds one client for one call; null when the platform cannot make one.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(const HttpClientSettings&)>;

}  // namespace korvane::connection

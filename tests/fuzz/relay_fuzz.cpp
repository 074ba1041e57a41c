// The relay proxy's request check: a call the page asks for is one of the
// seven shapes, or refused; an accepted one never leaves the relay origin,
// and the answer reader takes any bytes the relay sends back.
//
// Input: the method, a newline, the path, a newline, the answer body.

#include <string>

#include "fuzz_support.h"
#include "relay_proxy.h"
#include "url.h"

using namespace korvane;
using namespace korvane::connection;

namespace {

constexpr std::string_view kOrigin = "https://relay.example";
constexpr std::string_view kToken = "Zm9vYmFyLWJhei1xdXV4LWNvcmdlLWdyYXVsdC0xMjM";

class Recorder final : public HttpClient {
 public:
  Recorder(std::string& url, std::string_view answer) : url_(url), answer_(answer) {}
  HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
    url_ = request.url;
    HttpResult result{HttpOutcome::interrupted, 200};
    // In two pieces, as a network would cut it.
    const std::size_t half = answer_.size() / 2;
    if (read_body(answer_.substr(0, half)) && read_body(answer_.substr(half))) result.outcome = HttpOutcome::answered;
    return result;
  }

 private:
  std::string& url_;
  std::string_view answer_;
};

std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::text_of(data, size);
  const std::string_view method = take_line(rest);
  const std::string_view path = take_line(rest);
  const std::string_view answer = rest;

  const bool allowed = validate_relay_path(method, path).ok();
  if (allowed) {
    FUZZ_CHECK(method == "GET" || method == "POST" || method == "DELETE");
    FUZZ_CHECK(path.starts_with("/v1/") && path.size() <= kMaxRelayPathBytes);
  }

  std::string sent_to;
  RelayRoute route{kOrigin, [&](const HttpClientSettings&) -> std::unique_ptr<HttpClient> {
                     return std::make_unique<Recorder>(sent_to, answer);
                   }};
  auto answered = request_through(route, method, path, kToken, std::nullopt);
  FUZZ_CHECK(allowed || !answered.ok());
  if (!allowed) {
    FUZZ_CHECK(sent_to.empty());
    return 0;
  }
  FUZZ_CHECK(!sent_to.empty());
  auto target = url::parse(sent_to);
  FUZZ_CHECK(target.ok());
  FUZZ_CHECK(target.value().scheme == "https" && target.value().host == "relay.example" && !target.value().port);
  FUZZ_CHECK(!target.value().query && !target.value().fragment && target.value().username.empty());
  FUZZ_CHECK(target.value().path.starts_with("/v1/"));
  FUZZ_CHECK(target.value().path.find("/../") == std::string::npos && !target.value().path.ends_with("/.."));
  return 0;
}

/*
 * Checks one relay call against fixed rules, sends it through a client built for that call and
 * turns the bytes that come back into a status with a JSON value. request_through tests path,
 * token, body size, client and origin in that order, so nothing is sent until all five hold. The
 * answer gathers in a local buffer under a cap and is parsed only once the client reports a whole
 * transfer. Failures come back as one of the fixed messages below.
 */
#include "relay_proxy.h"

#include <array>
#include <string>
#include <vector>

#include "relay_origin_setting.h"  // generated from the build setting
#include "uuid.h"

namespace korvane::connection {
namespace {

constexpr std::string_view kNotAllowed = "不允许的连接请求。";
constexpr std::string_view kBadToken = "连接身份无效。";
constexpr std::string_view kBodyTooLarge = "客户端请求内容过大。";
constexpr std::string_view kNoClient = "无法初始化连接。";
constexpr std::string_view kBadOrigin = "连接服务地址无效。";
constexpr std::string_view kNotReleaseOrigin = "发行客户端需要固定 HTTPS 连接服务。";
constexpr std::string_view kBadEntry = "连接入口无效。";
constexpr std::string_view kUnreachable = "无法连接网站服务。桌面仍使用已保存的日程。";
constexpr std::string_view kAnswerTooLarge = "连接响应超过上限。";
constexpr std::string_view kInterrupted = "连接传输中断，请重试。";
constexpr std::string_view kInvalidAnswer = "连接服务返回了无效内容。";

struct AllowedCall {
  std::string_view method;
  std::string_view collection;  // the segment after "v1"
  std::string_view action;      // the segment after the id; empty for three-part paths
};

constexpr std::array<AllowedCall, 7> kAllowedCalls = {{
    {"GET", "pairings", ""},
    {"GET", "devices", "inbox"},
    {"DELETE", "connections", ""},
    {"POST", "pairings", "claim"},
    {"POST", "pairings", "confirm"},
    {"POST", "transactions", "received"},
    {"POST", "transactions", "receipt"},
}};

// The empty piece before a leading slash counts: "/v1/pairings/ID" gives "", "v1", "pairings" and
// "ID", four segments. A trailing slash adds an empty fifth, which matches no allowed call. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  for (;;) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The fixed length refuses an empty token, and the narrow alphabet keeps spaces and line breaks
// out of the Authorization header.
bool valid_token(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token)
    if (!token_character(c)) return false;
  return true;
}

bool loopback_host(std::string_view host) { return host == kDevelopmentHostName || host == kDevelopmentAddress; }

// The bytes a browser would percent-encode in a URL path (braces of the
// braced UUID form, mostly); a "?" or "#" can never end the path early.
bool escaped_in_path(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

// The path resolved against the origin. Resolution must never leave the
// origin: a path that is not absolute, that a browser would read as another
// host ("//host/...") or that climbs with dot segments is refused.
Result<std::string> join(const url::Url& origin, std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return fail(std::string(kBadEntry));
  for (std::string_view segment : split_path(path.substr(1)))
    if (segment == "." || segment == "..") return fail(std::string(kBadEntry));
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : path) {
    // Unsigned before the shift: where char is signed, a byte above 0x7F would give a negative
    // index into hex. As an example, "{" is 0x7B and becomes "%7B".
    auto byte = static_cast<unsigned char>(c);
    if (escaped_in_path(byte)) {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  url::Url target = origin;
  target.path = std::move(encoded);
  target.query.reset();
  target.fragment.reset();
  return url::serialize(target);
}

}  // namespace

std::optional<std::string_view> relay_origin_setting() { return build::relay_origin; }

json::Json to_json(const RelayAnswer& answer) { return json::Json{{"status", answer.status}, {"data", answer.data}}; }

Result<void> validate_relay_path(std::string_view method, std::string_view path) {
  if (path.size() > kMaxRelayPathBytes) return fail(std::string(kNotAllowed));
  std::vector<std::string_view> segments = split_path(path);
  // The length test comes first because the later ones index up to segments[3]. An empty first
  // segment means the path began with a slash.
  if (segments.size() < 4 || !segments[0].empty() || segments[1] != "v1" || !uuid::parse(segments[3]))
    return fail(std::string(kNotAllowed));
  for (const AllowedCall& call : kAllowedCalls) {
    std::size_t wanted = call.action.empty() ? 4 : 5;
    // segments[4] is read only when five segments are wanted and present.
    if (method == call.method && segments.size() == wanted && segments[2] == call.collection &&
        (wanted == 4 || segments[4] == call.action))
      return success();
  }
  return fail(std::string(kNotAllowed));
}

Result<url::Url> relay_url() { return relay_url_from(relay_origin_setting()); }

Result<url::Url> relay_url_from(std::optional<std::string_view> setting) {
  auto parsed = url::parse(setting.value_or(kDevelopmentRelayOrigin));
  if (!parsed) return fail(std::string(kBadOrigin));
  const url::Url& origin = parsed.value();
  // join writes its own path over the origin's, so a setting with a longer path is refused here
  // instead of losing that path silently.
  bool bare = origin.username.empty() && !origin.password && !origin.query && !origin.fragment && origin.path == "/";
  // An absent host becomes empty text, which equals neither loopback name.
  bool development = origin.scheme == "http" && loopback_host(origin.host.value_or("")) && origin.port == kDevelopmentPort;
  if (!bare || !(origin.scheme == "https" || development)) return fail(std::string(kNotReleaseOrigin));
  return parsed;
}

Result<RelayAnswer> request_through(const RelayRoute& route, std::string_view method, std::string_view path,
                                    std::string_view token, const std::optional<json::Json>& body) {
  TRY(validate_relay_path(method, path));
  if (!valid_token(token)) return fail(std::string(kBadToken));
  std::optional<std::string> body_text;
  if (body && !body->is_null()) {
    body_text = json::dump_compact(*body);
    if (body_text->size() > kMaxRequestBodyBytes) return fail(std::string(kBodyTooLarge));
  }

  // Calling an empty std::function would throw, so a route without a factory is treated like a
  // factory that answers null.
  std::unique_ptr<HttpClient> client =
      route.make_client ? route.make_client(HttpClientSettings{kRelayTimeout}) : nullptr;
  if (!client) return fail(std::string(kNoClient));

  url::Url origin = TRY(relay_url_from(route.origin));
  HttpRequest call{std::string(method), TRY(join(origin, path)), std::string(token), std::move(body_text)};

  std::string buffer;
  bool over_cap = false;
  HttpResult result = client->send(call, [&](std::string_view piece) {
    // Tested before appending, so the buffer never passes the cap: a piece that reaches 25,169,920
    // bytes exactly is kept, one that goes a byte beyond is dropped whole. The flag stays set, so
    // a client that calls again after the refusal adds nothing.
    if (over_cap || buffer.size() + piece.size() > kMaxAnswerBodyBytes) {
      over_cap = true;
      return false;
    }
    buffer.append(piece);
    return true;
  });
  // Asked before the outcome, because a transfer stopped by the reader counts as interrupted too
  // and would otherwise give the wrong message.
  if (over_cap) return fail(std::string(kAnswerTooLarge));
  if (result.outcome == HttpOutcome::not_sent) return fail(std::string(kUnreachable));
  if (result.outcome == HttpOutcome::interrupted) return fail(std::string(kInterrupted));

  // This applies to every status: a 404 whose body does not parse fails here, and its status is
  // not passed on.
  auto data = json::parse_strict(buffer);
  if (!data) return fail(std::string(kInvalidAnswer));
  return RelayAnswer{result.status, std::move(data).value()};
}

}  // namespace korvane::connection

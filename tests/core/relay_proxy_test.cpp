/*
 * Drives the relay request code against a fake HTTP client in place of a network. The two
 * parameterised groups call the path check and the origin check on their own; the later tests go
 * through request_through and look both at its result and at what reached the client. FakeRelay
 * joins the two sides: a test sets the scripted answer first, runs call(), then reads the request
 * and settings recorded there. Expected errors are compared as whole strings, so a change of
 * wording in the relay code has to be made here too.
 */
#include "relay_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::connection;

namespace {

// The length arithmetic in the path table counts on these 36 characters.
const std::string kId = "7d444840-9dc0-41d1-b245-5ffdce74fad2";
// 40 + 3 = 43 characters, with '-' and '_' included to show that both are accepted. The order test
// removes or adds one character to get 42 and 44, and both are refused, so another length here
// would break those rows.
const std::string kToken = std::string(40, 'a') + "-_9";

// The path check gives this one text whatever is wrong, so a bad id, a bad method and a stray
// query look the same to the caller.
constexpr const char* kNotAllowed = "不允许的连接请求。";

// A client that records the request and plays back a scripted answer.
struct FakeRelay {
  // The defaults script a successful exchange, so a test overrides just the fields it is about.
  HttpOutcome outcome = HttpOutcome::answered;
  std::uint16_t status = 200;
  std::vector<std::string> pieces = {R"({"ok":true})"};
  // False makes the factory return a null client, which the request code has to report as an error
  // of its own instead of calling send.
  bool can_build = true;

  // Stays empty until send runs. An empty value after a call therefore proves that the request was
  // refused before the client was used.
  std::optional<HttpRequest> seen;
  // Filled even when can_build is false, because the factory stores the settings before it looks
  // at that flag.
  std::optional<HttpClientSettings> settings;
  bool reader_stopped = false;

  class Client final : public HttpClient {
   public:
    explicit Client(FakeRelay& relay) : relay_(relay) {}
    // The request is stored before the first piece is handed over, so it can be checked even if
    // reading stops early. When read_body returns false the scripted outcome is dropped and
    // interrupted is returned, as from a client told to give up; the remaining pieces are not
    // delivered.
    HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
      relay_.seen = request;
      for (const std::string& piece : relay_.pieces) {
        if (!read_body(piece)) {
          relay_.reader_stopped = true;
          return {HttpOutcome::interrupted, relay_.status};
        }
      }
      return {relay_.outcome, relay_.status};
    }

   private:
    FakeRelay& relay_;
  };

  // The factory captures this, so the route may not outlive the FakeRelay. What a Client records
  // lands in the FakeRelay, which keeps it readable after the client itself is destroyed.
  RelayRoute route(std::optional<std::string_view> origin = "https://relay.test") {
    return RelayRoute{origin, [this](const HttpClientSettings& given) -> std::unique_ptr<HttpClient> {
                        settings = given;
                        if (!can_build) return nullptr;
                        return std::make_unique<Client>(*this);
                      }};
  }

  // Makes a fresh route for one request. Token and origin are views of the caller's strings, which
  // must live until the call returns.
  Result<RelayAnswer> call(std::string_view method, std::string_view path, std::string_view token = kToken,
                           const std::optional<json::Json>& body = std::nullopt,
                           std::optional<std::string_view> origin = "https://relay.test") {
    return request_through(route(origin), method, path, token, body);
  }
};

struct PathCase {
  // Becomes the end of the test's name. GoogleTest wants these unique within the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string method;
  std::string path;
  bool allowed;
};

class RelayPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelayPath, AdmitsOnlyTheSevenCallShapes) {
  const PathCase& c = GetParam();
  auto verdict = validate_relay_path(c.method, c.path);
  EXPECT_EQ(verdict.ok(), c.allowed);
  if (!c.allowed) {
    EXPECT_EQ(verdict.error(), kNotAllowed);
  }
}

// The first seven rows are the admitted shapes, one each. The next five vary the id: upper case,
// 32 bare digits, braces around the hyphenated form, a lower-case urn:uuid: prefix and the nil id
// all pass. The rest are refused, among them actions on the wrong resource: confirm belongs to
// pairings and received to transactions. In path_of_257_bytes the prefix takes 13 bytes, the id 36
// and the slash 1, which makes 50, so 207 letters bring the path to 257.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayPath,
    ::testing::Values(
        PathCase{"read_pairing", "GET", "/v1/pairings/" + kId, true},
        PathCase{"read_inbox", "GET", "/v1/devices/" + kId + "/inbox", true},
        PathCase{"disconnect", "DELETE", "/v1/connections/" + kId, true},
        PathCase{"claim", "POST", "/v1/pairings/" + kId + "/claim", true},
        PathCase{"confirm", "POST", "/v1/pairings/" + kId + "/confirm", true},
        PathCase{"received", "POST", "/v1/transactions/" + kId + "/received", true},
        PathCase{"receipt", "POST", "/v1/transactions/" + kId + "/receipt", true},
        PathCase{"upper_case_id", "GET", "/v1/pairings/7D444840-9DC0-41D1-B245-5FFDCE74FAD2", true},
        PathCase{"plain_digits_id", "GET", "/v1/pairings/7d4448409dc041d1b2455ffdce74fad2", true},
        PathCase{"braced_id", "GET", "/v1/pairings/{" + kId + "}", true},
        PathCase{"urn_id", "GET", "/v1/pairings/urn:uuid:" + kId, true},
        PathCase{"nil_id", "DELETE", "/v1/connections/00000000-0000-0000-0000-000000000000", true},
        PathCase{"trailing_slash", "GET", "/v1/pairings/" + kId + "/", false},
        PathCase{"query", "GET", "/v1/pairings/" + kId + "?x=1", false},
        PathCase{"query_after_action", "GET", "/v1/devices/" + kId + "/inbox?x=1", false},
        PathCase{"fragment", "POST", "/v1/pairings/" + kId + "/claim#top", false},
        PathCase{"lower_case_method", "get", "/v1/pairings/" + kId, false},
        PathCase{"other_method", "PUT", "/v1/pairings/" + kId, false},
        PathCase{"confirm_of_transaction", "POST", "/v1/transactions/" + kId + "/confirm", false},
        PathCase{"received_of_pairing", "POST", "/v1/pairings/" + kId + "/received", false},
        PathCase{"inbox_without_action", "GET", "/v1/devices/" + kId, false},
        PathCase{"action_on_three_part_path", "DELETE", "/v1/connections/" + kId + "/inbox", false},
        PathCase{"extra_segment", "POST", "/v1/transactions/" + kId + "/receipt/x", false},
        PathCase{"other_version", "GET", "/v2/pairings/" + kId, false},
        PathCase{"no_leading_slash", "GET", "v1/pairings/" + kId, false},
        PathCase{"double_slash", "GET", "//v1/pairings/" + kId, false},
        PathCase{"id_not_uuid", "GET", "/v1/pairings/me", false},
        PathCase{"id_with_misplaced_hyphen", "GET", "/v1/pairings/7d444840-9dc041-d1-b245-5ffdce74fad2", false},
        PathCase{"upper_case_urn", "GET", "/v1/pairings/URN:UUID:" + kId, false},
        PathCase{"braced_plain_digits", "GET", "/v1/pairings/{7d4448409dc041d1b2455ffdce74fad2}", false},
        PathCase{"escaped_id", "GET", "/v1/pairings/%37d444840-9dc0-41d1-b245-5ffdce74fad", false},
        PathCase{"empty", "GET", "", false},
        PathCase{"path_of_257_bytes", "GET", "/v1/pairings/" + kId + "/" + std::string(257 - 50, 'a'), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
  const char* name;
  // Absent and empty differ: no setting is accepted, while an empty string is refused as a bad
  // address.
  std::optional<std::string> setting;
  std::string error;  // empty: accepted
};

class RelayOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(RelayOrigin, AcceptsABareHttpsOriginOrTheDevelopmentEndpoint) {
  const OriginCase& c = GetParam();
  // The view points into the string held by the case, and a missing setting is passed on as
  // nullopt rather than as an empty view.
  auto origin = relay_url_from(c.setting ? std::optional<std::string_view>(*c.setting) : std::nullopt);
  if (c.error.empty()) {
    EXPECT_TRUE(origin.ok()) << origin.error();
  } else {
    EXPECT_EQ(origin.error(), c.error);
  }
}

const std::string kNotRelease = "发行客户端需要固定 HTTPS 连接服务。";
const std::string kBadAddress = "连接服务地址无效。";

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayOrigin,
    ::testing::Values(OriginCase{"service_api_origin", std::string(kServiceApiOrigin), ""},
                      OriginCase{"https_with_slash", "https://relay.example/", ""},
                      OriginCase{"https_any_port", "https://relay.example:8443", ""},
                      OriginCase{"https_upper_case_host", "HTTPS://Relay.Example", ""},
                      OriginCase{"no_setting_development_endpoint", std::nullopt, ""},
                      OriginCase{"development_by_name", "http://localhost:8787", ""},
                      OriginCase{"development_by_address", "http://127.0.0.1:8787/", ""},
                      OriginCase{"development_other_port", "http://localhost:8788", kNotRelease},
                      OriginCase{"development_without_port", "http://localhost", kNotRelease},
                      OriginCase{"development_with_path", "http://localhost:8787/v1", kNotRelease},
                      OriginCase{"development_with_query", "http://localhost:8787/?a=1", kNotRelease},
                      OriginCase{"http_elsewhere", "http://relay.example:8787", kNotRelease},
                      OriginCase{"http_ipv6_loopback", "http://[::1]:8787", kNotRelease},
                      OriginCase{"https_with_path", "https://relay.example/api", kNotRelease},
                      OriginCase{"https_with_empty_query", "https://relay.example/?", kNotRelease},
                      OriginCase{"https_with_fragment", "https://relay.example/#x", kNotRelease},
                      OriginCase{"https_with_user", "https://me@relay.example", kNotRelease},
                      OriginCase{"https_with_password", "https://:secret@relay.example", kNotRelease},
                      OriginCase{"other_scheme", "wss://relay.example", kNotRelease},
                      OriginCase{"not_a_url", "relay.example", kBadAddress},
                      OriginCase{"empty", "", kBadAddress},
                      OriginCase{"space_in_host", "https://relay example", kBadAddress},
                      OriginCase{"port_out_of_range", "https://relay.example:70000", kBadAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayOrigin, ThisBuildHasAUsableOrigin) {
  // A build setting that the check refuses would make every relay call fail.
  auto origin = relay_url();
  EXPECT_TRUE(origin.ok()) << origin.error();
}

// The order is path, token, body size, client, origin. A row that tests precedence is also wrong
// in the later steps: path_before_token has a short token, an oversized body, no client and an ftp
// origin, yet must report the path.
TEST(RelayRequest, ChecksRunInOrderBeforeAnyNetworkActivity) {
  const std::string inbox = "/v1/devices/" + kId + "/inbox";
  // 70000 letters and 8 bytes of JSON around them give 70008 bytes, above the cap of 65536.
  json::Json big = {{"a", std::string(70000, 'x')}};
  struct Case {
    const char* name;
    // The rows with a bad character keep the token at 43 bytes, so the alphabet refuses them and
    // not the length. The accented letter takes two bytes in UTF-8, which is why two characters
    // are cut for it and one for '+' or '='.
    std::string method, path, token;
    std::optional<json::Json> body;
    bool can_build;
    std::optional<std::string> origin;
    std::string error;
  } cases[] = {
      {"path_before_token", "GET", inbox + "/", "short", big, false, "ftp://x", kNotAllowed},
      {"token_too_short", "GET", inbox, kToken.substr(1), big, false, "ftp://x", "连接身份无效。"},
      {"token_too_long", "GET", inbox, kToken + "a", std::nullopt, true, "https://relay.test", "连接身份无效。"},
      {"token_with_padding", "GET", inbox, kToken.substr(1) + "=", std::nullopt, true, "https://relay.test",
       "连接身份无效。"},
      {"token_with_plus", "GET", inbox, "+" + kToken.substr(1), std::nullopt, true, "https://relay.test",
       "连接身份无效。"},
      {"token_with_non_ascii", "GET", inbox, "\xC3\xA9" + kToken.substr(2), std::nullopt, true, "https://relay.test",
       "连接身份无效。"},
      {"body_before_client", "POST", "/v1/pairings/" + kId + "/claim", kToken, big, false, "ftp://x",
       "客户端请求内容过大。"},
      {"client_before_origin", "GET", inbox, kToken, std::nullopt, false, "ftp://x", "无法初始化连接。"},
      {"origin_unparsable", "GET", inbox, kToken, std::nullopt, true, "::", "连接服务地址无效。"},
      {"origin_not_release", "GET", inbox, kToken, std::nullopt, true, "http://relay.test", kNotRelease},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new FakeRelay for each row, so that a request recorded by an earlier row cannot be
    // mistaken for this one's.
    FakeRelay relay;
    relay.can_build = c.can_build;
    auto answer = relay.call(c.method, c.path, c.token, c.body, c.origin);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(relay.seen.has_value());
  }
}

TEST(RelayRequest, BuildsOneCallWithTheTokenTheBodyAndTheTimeOut) {
  FakeRelay relay;
  // The braced id passes the path check, and the origin comes with capitals, a port and a trailing
  // slash, so one request shows how these are joined.
  auto answer = relay.call("POST", "/v1/transactions/{" + kId + "}/receipt", kToken,
                           json::Json{{"receipt", "a.b.c"}, {"n", 1}}, "https://Relay.Test:8443/");
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(relay.seen && relay.settings);
  EXPECT_EQ(relay.settings->total_timeout, std::chrono::seconds(15));
  EXPECT_EQ(relay.seen->method, "POST");
  // A browser's URL join percent-encodes the braces of the braced form.
  EXPECT_EQ(relay.seen->url, "https://relay.test:8443/v1/transactions/%7B" + kId + "%7D/receipt");
  EXPECT_EQ(relay.seen->bearer_token, kToken);
  // Keys come out sorted, so n precedes receipt although it was given second.
  EXPECT_EQ(relay.seen->json_body, R"({"n":1,"receipt":"a.b.c"})");
}

TEST(RelayRequest, BodyCapIsOnTheCompactText) {
  // {"a":"..."} takes 8 bytes around the string.
  auto body_of = [](std::size_t bytes) { return json::Json{{"a", std::string(bytes - 8, 'x')}}; };
  const std::string claim = "/v1/pairings/" + kId + "/claim";
  FakeRelay at_cap;
  // 65528 letters + 8 = 65536 bytes, and the cap itself is still allowed. One letter more, 65537
  // bytes, is refused below.
  EXPECT_TRUE(at_cap.call("POST", claim, kToken, body_of(65536)).ok());
  ASSERT_TRUE(at_cap.seen);
  EXPECT_EQ(at_cap.seen->json_body->size(), 65536u);
  FakeRelay over_cap;
  EXPECT_EQ(over_cap.call("POST", claim, kToken, body_of(65537)).error(), "客户端请求内容过大。");
}

TEST(RelayRequest, AbsentOrNullBodySendsNoBody) {
  // An empty optional and an optional that holds JSON null are different values here, yet neither
  // may send the text null as a body.
  for (const std::optional<json::Json>& body : {std::optional<json::Json>(), std::optional<json::Json>(nullptr)}) {
    FakeRelay relay;
    ASSERT_TRUE(relay.call("POST", "/v1/transactions/" + kId + "/received", kToken, body).ok());
    EXPECT_FALSE(relay.seen->json_body.has_value());
  }
}

// An HTTP error status with a JSON body counts as an answer, for the caller to judge. A missing
// body, HTML or a repeated key makes the answer invalid whatever the status is. The interrupted
// row has status 200 and half a document, and still reports the interruption and not bad content.
TEST(RelayRequest, AnswerDecisions) {
  struct Case {
    const char* name;
    HttpOutcome outcome;
    std::uint16_t status;
    std::vector<std::string> pieces;
    std::string error;  // empty: answered
  } cases[] = {
      {"not_found_is_an_answer", HttpOutcome::answered, 404, {R"({"error":"gone"})"}, ""},
      {"answer_in_pieces", HttpOutcome::answered, 200, {R"({"trans)", R"(action":null})"}, ""},
      {"redirect_with_json_is_an_answer", HttpOutcome::answered, 302, {"{}"}, ""},
      {"no_content", HttpOutcome::answered, 204, {}, "连接服务返回了无效内容。"},
      {"redirect_without_body", HttpOutcome::answered, 301, {}, "连接服务返回了无效内容。"},
      {"html", HttpOutcome::answered, 200, {"<html></html>"}, "连接服务返回了无效内容。"},
      {"duplicate_key", HttpOutcome::answered, 200, {R"({"a":1,"a":2})"}, "连接服务返回了无效内容。"},
      {"not_sent", HttpOutcome::not_sent, 0, {}, "无法连接网站服务。桌面仍使用已保存的日程。"},
      {"interrupted", HttpOutcome::interrupted, 200, {R"({"a")"}, "连接传输中断，请重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    relay.outcome = c.outcome;
    relay.status = c.status;
    relay.pieces = c.pieces;
    auto answer = relay.call("GET", "/v1/devices/" + kId + "/inbox");
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().status, c.status);
      // The split row cuts inside a key, {"trans and action":null}, so it passes only if the
      // pieces are joined before they are parsed.
      std::string whole;
      for (const std::string& piece : c.pieces) whole += piece;
      EXPECT_EQ(to_json(answer.value()), (json::Json{{"status", c.status}, {"data", json::Json::parse(whole)}}));
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST(RelayRequest, AnswerCapCountsEveryPieceBeforeItIsKept) {
  // A JSON string answer of exactly the cap, in pieces of 1 MiB.
  auto pieces_of = [](std::size_t total) {
    // The two quotes count towards the total, hence total - 2 letters, and the same 2 are taken
    // off the decoded size below.
    std::string text = "\"" + std::string(total - 2, 'x') + "\"";
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += 1 << 20) pieces.push_back(text.substr(at, 1 << 20));
    return pieces;
  };
  FakeRelay at_cap;
  at_cap.pieces = pieces_of(kMaxAnswerBodyBytes);
  auto answer = at_cap.call("GET", "/v1/devices/" + kId + "/inbox");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().data.get_ref<const std::string&>().size(), kMaxAnswerBodyBytes - 2);

  FakeRelay over_cap;
  over_cap.pieces = pieces_of(kMaxAnswerBodyBytes + 1);
  // The fake client returns interrupted once its reader refuses a piece, so this also shows that
  // the size error takes precedence over the interruption error.
  EXPECT_EQ(over_cap.call("GET", "/v1/devices/" + kId + "/inbox").error(), "连接响应超过上限。");
  EXPECT_TRUE(over_cap.reader_stopped);  // the client is told to stop reading
}

}  // namespace

// Relay calls through the real libcurl client to a relay simulator on the
// loopback interface, over TLS with a certificate made for the test.

#include "platform/linux/relay_http_curl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "relay_proxy.h"
#include "support/relay_simulator.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::connection;
using korvane::testing::RelaySimulator;
using korvane::testing::SimulatedRequest;
using korvane::testing::SimulatorCertificate;
using korvane::testing::SimulatorConnection;

namespace {

// An id and a token in the form the call accepts. Tests of refusals start from these and spoil one
// detail, so the refusal can be put down to that detail.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kToken = "Zm9vYmFyLWJhei1xdXV4LWNvcmdlLWdyYXVsdC0xMjM";
const std::string kInbox = "/v1/devices/" + kId + "/inbox";

// Which message is expected depends on how far the answer got: this one when no final response
// head arrived, the next when the transfer broke off inside the body, and kInvalid when a complete
// body is not JSON.
const std::string kUnreachable = "无法连接网站服务。桌面仍使用已保存的日程。";
const std::string kInterrupted = "连接传输中断，请重试。";
const std::string kInvalid = "连接服务返回了无效内容。";

void answer_ok(const SimulatedRequest&, SimulatorConnection& connection) {
  connection.answer(200, R"({"ok":true})", "Content-Type: application/json\r\n");
}

// The certificates are made once and shared by the suite, while each test starts its own
// simulators. Every call made through the helper therefore meets a relay with a known certificate
// and a known set of trusted ones.
class LoopbackRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new korvane::testing::ScratchFolder();
    relay_ = korvane::testing::make_test_certificate(folder_->path(), "relay", "IP:127.0.0.1");
    stranger_ = korvane::testing::make_test_certificate(folder_->path(), "stranger", "IP:127.0.0.1");
    elsewhere_ = korvane::testing::make_test_certificate(folder_->path(), "elsewhere", "DNS:relay.invalid");
  }
  static void TearDownTestSuite() { delete folder_; }

  // The defaults make a valid inbox read, so a test states just the fields it changes.
  struct Call {
    std::string method = "GET";
    std::string path = kInbox;
    std::optional<json::Json> body;
    std::string token = kToken;
    // The relay's own certificate unless a test says otherwise; none means
    // the system's trust store.
    std::optional<std::filesystem::path> trusted = relay_.certificate;
    std::optional<std::chrono::milliseconds> timeout;
  };

  // Sends one call through request_through with a real curl client. The adjustment runs first,
  // because the client factory reads the trusted certificate and the time-out from the same Call.
  static Result<RelayAnswer> call(const RelaySimulator& relay, const std::function<void(Call&)>& adjust = {}) {
    Call call;
    if (adjust) adjust(call);
    std::string origin = relay.origin();
    // The factory starts from the settings that request_through hands over, so the program's own
    // limits are what is tested. A test can replace the total time-out and the trusted
    // certificate, nothing else.
    RelayRoute route{origin, [&](const HttpClientSettings& given) {
                       HttpClientSettings settings = given;
                       if (call.timeout) settings.total_timeout = *call.timeout;
                       return make_curl_client(settings, CurlClientOptions{call.trusted});
                     }};
    return request_through(route, call.method, call.path, call.token, call.body);
  }

  static korvane::testing::ScratchFolder* folder_;
  static SimulatorCertificate relay_, stranger_, elsewhere_;
};

korvane::testing::ScratchFolder* LoopbackRelay::folder_ = nullptr;
SimulatorCertificate LoopbackRelay::relay_, LoopbackRelay::stranger_, LoopbackRelay::elsewhere_;

// Compares what arrives at the relay with what was asked for: method, target, token, headers and
// body.
TEST_F(LoopbackRelay, SendsEachAllowedCallWithOnlyTheTokenAndTheBody) {
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<json::Json> body;
  } cases[] = {
      {"read_pairing", "GET", "/v1/pairings/" + kId, std::nullopt},
      {"read_inbox", "GET", kInbox, std::nullopt},
      {"disconnect", "DELETE", "/v1/connections/" + kId, std::nullopt},
      {"claim", "POST", "/v1/pairings/" + kId + "/claim", json::Json{{"deviceId", kId}, {"jwk", {{"kty", "EC"}}}}},
      {"confirm_large", "POST", "/v1/pairings/" + kId + "/confirm", json::Json{{"proof", std::string(60000, 'p')}}},
      {"received_without_body", "POST", "/v1/transactions/" + kId + "/received", std::nullopt},
      {"receipt_null_body", "POST", "/v1/transactions/" + kId + "/receipt", json::Json(nullptr)},
      {"braced_id", "GET", "/v1/pairings/{" + kId + "}", std::nullopt},
  };
  // The complete list of headers that may be sent. libcurl adds some of its own by default, such
  // as Accept, and one of those reaching the relay fails the test.
  const std::set<std::string> allowed_headers = {"host", "authorization", "content-type", "content-length"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case, so that its list of requests holds this call alone.
    RelaySimulator relay(answer_ok, relay_);
    auto answer = call(relay, [&](Call& it) {
      it.method = c.method;
      it.path = c.path;
      it.body = c.body;
    });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(to_json(answer.value()), (json::Json{{"status", 200}, {"data", {{"ok", true}}}}));

    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 1u);
    const SimulatedRequest& got = seen[0];
    EXPECT_EQ(got.method, c.method);
    std::string target = c.path;
    // Braces may not stand in a URL as they are, so the accepted path arrives with { as %7B and }
    // as %7D. The other paths arrive unchanged.
    if (target.find('{') != std::string::npos) target = "/v1/pairings/%7B" + kId + "%7D";
    EXPECT_EQ(got.target, target);
    EXPECT_EQ(got.header("authorization"), "Bearer " + kToken);
    for (const auto& [name, value] : got.headers) EXPECT_TRUE(allowed_headers.count(name)) << name << ": " << value;
    // A JSON null counts as no body: the relay must see neither a content type nor the four
    // letters of "null".
    bool has_body = c.body && !c.body->is_null();
    EXPECT_EQ(got.header("content-type"), has_body ? std::optional<std::string>("application/json") : std::nullopt);
    EXPECT_EQ(got.body, has_body ? json::dump_compact(*c.body) : "");
  }
}

TEST_F(LoopbackRelay, RefusedCallsNeverReachTheRelay) {
  // One simulator serves all three calls, so the empty request list at the end speaks for each of
  // them.
  RelaySimulator relay(answer_ok, relay_);
  EXPECT_EQ(call(relay, [](Call& it) { it.method = "get"; }).error(), "不允许的连接请求。");
  EXPECT_EQ(call(relay, [](Call& it) { it.path = kInbox + "?all=1"; }).error(), "不允许的连接请求。");
  // Dropping the first character and adding "=" keeps the length, so the token is refused for its
  // characters and not for its size.
  EXPECT_EQ(call(relay, [](Call& it) { it.token = kToken.substr(1) + "="; }).error(), "连接身份无效。");
  EXPECT_TRUE(relay.requests().empty());
}

// A status such as 404 or 409 is not an error of the call: with a JSON body it is an answer like
// any other. What fails the call is a body that does not parse, and the empty body of a 204 is
// one.
TEST_F(LoopbackRelay, AnswersCarryTheirStatusAndOnlyJsonIsAccepted) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: answered with the body as data
  } cases[] = {
      {"not_found_with_error", 404, R"({"error":"没有这个配对"})", ""},
      {"conflict", 409, R"({"error":"used"})", ""},
      {"no_content", 204, "", kInvalid},
      {"html", 200, "<!doctype html><p>maintenance</p>", kInvalid},
      {"truncated_json", 200, R"({"transaction":)", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) {
      connection.answer(c.status, c.body);
    }, relay_);
    auto answer = call(relay);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().status, c.status);
      EXPECT_EQ(answer.value().data, json::Json::parse(c.body));
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

// The redirect points at a path the relay would answer with 200, so following it would show twice:
// in the data and as a second request.
TEST_F(LoopbackRelay, RedirectIsTheAnswerAndIsNeverFollowed) {
  const std::string elsewhere = "/v1/pairings/" + kId;
  for (std::string body : {"", R"({"moved":true})"}) {
    SCOPED_TRACE(body.empty() ? "empty body" : "json body");
    RelaySimulator relay([&](const SimulatedRequest& request, SimulatorConnection& connection) {
      if (request.target == elsewhere) connection.answer(200, R"({"followed":true})");
      else connection.answer(307, body, "Location: " + elsewhere + "\r\n");
    }, relay_);
    auto answer = call(relay);
    if (body.empty()) {
      // With no body the redirect falls under the same rule as other answers: nothing to parse, so
      // invalid content.
      EXPECT_EQ(answer.error(), kInvalid);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().status, 307);
      EXPECT_EQ(answer.value().data, json::Json({{"moved", true}}));
    }
    EXPECT_EQ(relay.requests().size(), 1u);
  }
}

// Tries the cap itself and one byte more, each with and without a declared length. A chunked
// answer does not announce its size, so there the client has to count the bytes as they arrive.
TEST_F(LoopbackRelay, AnswerBodyIsCappedAtTwentyFourMebibytesAndFourKibibytes) {
  // A JSON string of the given total size, sent with a length or chunked.
  auto string_of = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'e') + "\""; };
  struct Case {
    const char* name;
    std::size_t bytes;
    bool chunked;
    bool accepted;
  } cases[] = {
      {"exactly_the_cap", kMaxAnswerBodyBytes, false, true},
      {"exactly_the_cap_chunked", kMaxAnswerBodyBytes, true, true},
      {"one_byte_over", kMaxAnswerBodyBytes + 1, false, false},
      {"one_byte_over_chunked", kMaxAnswerBodyBytes + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = string_of(c.bytes);
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) {
      if (!c.chunked) return connection.answer(200, body);
      connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      char size[32];
      // Sends pieces of 1 MiB, the last one holding what is left, since substr stops at the end. A
      // body of 2,097,153 bytes would go out as chunks of 100000, 100000 and 1, sizes being
      // hexadecimal in chunked coding.
      for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
        std::string_view chunk = std::string_view(body).substr(at, 1 << 20);
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        connection.write(size);
        connection.write(chunk);
        connection.write("\r\n");
      }
      // The chunk of size zero ends the body. Without it the answer would count as broken off.
      connection.write("0\r\n\r\n");
    }, relay_);
    auto answer = call(relay);
    if (c.accepted) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      // The two quotes around the JSON string are part of the body but not of the parsed value.
      EXPECT_EQ(answer.value().data.get_ref<const std::string&>().size(), c.bytes - 2);
    } else {
      EXPECT_EQ(answer.error(), "连接响应超过上限。");
    }
  }
}

// The response head divides the two messages. An interim 100 response does not count as that head,
// so hanging up after it is still a relay that could not be reached.
TEST_F(LoopbackRelay, FailuresBeforeTheHeadAndWhileReadingHaveTheirOwnMessages) {
  // The client's total time-out is shortened so a silent relay costs one second.
  struct Case {
    const char* name;
    std::function<void(SimulatorConnection&)> relay;
    std::string error;
  } cases[] = {
      {"silent_until_time_out", [](SimulatorConnection& c) { c.hold(); }, kUnreachable},
      {"hangs_up_before_answering", [](SimulatorConnection&) {}, kUnreachable},
      {"hangs_up_after_an_interim_head", [](SimulatorConnection& c) { c.write("HTTP/1.1 100 Continue\r\n\r\n"); },
       kUnreachable},
      {"stalls_inside_the_body",
       [](SimulatorConnection& c) {
         // Promises 100 bytes and sends 5, then keeps the connection open, so the time-out strikes
         // after the head has arrived.
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
         c.hold();
       },
       kInterrupted},
      {"hangs_up_inside_the_body",
       [](SimulatorConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":"); }, kInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) { c.relay(connection); },
                         relay_);
    EXPECT_EQ(call(relay, [](Call& it) { it.timeout = std::chrono::seconds(1); }).error(), c.error);
  }
}

TEST_F(LoopbackRelay, ACallGivesUpOnceTheProgramEndsInsteadOfWaitingForTheRelay) {
  // Atomic because the relay's handler sets it while the client reads it. Declared before the
  // relay, so it outlives the handler that writes to it.
  std::atomic<bool> ending{false};
  // The relay answers after a pause well inside the call's time-out: only a
  // client that gave up meanwhile misses the answer. libcurl looks at the
  // flag at least once a second.
  RelaySimulator relay(
      [&](const SimulatedRequest&, SimulatorConnection& connection) {
        // Set once the request has arrived, so the call is certain to be under way when the
        // program is said to end.
        ending = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        connection.answer(200, R"({"late":true})", "Content-Type: application/json\r\n");
      },
      relay_);
  std::string origin = relay.origin();
  // The route is built here because the shared helper has no way to pass an abandon flag.
  RelayRoute route{origin, [&](const HttpClientSettings& settings) {
                     CurlClientOptions options{relay_.certificate};
                     options.abandon = &ending;
                     return make_curl_client(settings, options);
                   }};
  Result<RelayAnswer> answer = request_through(route, "GET", kInbox, kToken, std::nullopt);
  ASSERT_FALSE(answer.ok()) << answer.value().data.dump();
  EXPECT_EQ(answer.error(), kUnreachable);
}

// Each case breaks one condition: a certificate that is not the trusted one, a trusted one with
// the wrong name, and one that the system's store does not know.
TEST_F(LoopbackRelay, TheRelaysCertificateMustBeTrustedAndNamed) {
  struct Case {
    const char* name;
    SimulatorCertificate served;
    std::optional<std::filesystem::path> trusted;
  } cases[] = {
      {"unknown_certificate", stranger_, relay_.certificate},
      {"certificate_for_another_name", elsewhere_, elsewhere_.certificate},
      {"self_signed_against_the_system_store", relay_, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySimulator relay(answer_ok, c.served);
    EXPECT_EQ(call(relay, [&](Call& it) { it.trusted = c.trusted; }).error(), kUnreachable);
    // The TLS handshake fails before any HTTP is sent, so the relay never sees the token.
    EXPECT_TRUE(relay.requests().empty());
  }
}

// Uses the program's own entry point, which takes no route. Both calls are malformed, one by a
// trailing slash and one by an empty token, and are refused before a connection is tried, so the
// test needs no relay.
TEST(RelayCall, TheProgramsCallRefusesBeforeTheNetwork) {
  EXPECT_EQ(request("GET", "/v1/pairings/" + kId + "/", kToken, std::nullopt).error(), "不允许的连接请求。");
  EXPECT_EQ(request("GET", "/v1/pairings/" + kId, "", std::nullopt).error(), "连接身份无效。");
}

}  // namespace

// Relay calls through the real WinHTTP client under wine, to a relay
// simulator on the loopback interface. The simulator speaks plain HTTP here,
// so a thin wrapper hands WinHTTP the call's URL with http in place of https;
// everything else is the program's own path.

#include "platform/win32/relay_http_winhttp.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "relay_proxy.h"
#include "support/relay_simulator.h"

using namespace korvane;
using namespace korvane::connection;
using korvane::testing::RelaySimulator;
using korvane::testing::SimulatedRequest;
using korvane::testing::SimulatorConnection;

namespace {

// Sends relay calls through the program's own request code and the real WinHTTP client, and checks
// both what the simulator received and what the caller gets back. Most tests start a simulator
// with a scripted reply and pass it to call(), which builds a route to its port and wraps the
// client in PlainHttp. The reply then comes back as an answer or as one of the user-facing error
// texts. The last test skips the simulator and the wrapper, since it needs a port where nobody
// listens.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kToken = "Zm9vYmFyLWJhei1xdXV4LWNvcmdlLWdyYXVsdC0xMjM";
const std::string kInbox = "/v1/devices/" + kId + "/inbox";
const std::string kUnreachable = "无法连接网站服务。桌面仍使用已保存的日程。";

class PlainHttp final : public HttpClient {
 public:
  explicit PlainHttp(std::unique_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
  HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
    HttpRequest plain = request;
    plain.url.replace(0, 5, "http");
    return inner_->send(plain, read_body);
  }

 private:
  std::unique_ptr<HttpClient> inner_;
};

Result<RelayAnswer> call(const RelaySimulator& relay, std::string_view method, std::string_view path,
                         const std::optional<json::Json>& body = std::nullopt,
                         std::chrono::milliseconds timeout = kRelayTimeout) {
  std::string origin = "https://127.0.0.1:" + std::to_string(relay.port());
  RelayRoute route{origin, [&](const HttpClientSettings& given) -> std::unique_ptr<HttpClient> {
                     HttpClientSettings settings = given;
                     // Can shorten the limit the program chose but not extend it, so a test
                     // passing one second need not wait for the full time-out.
                     settings.total_timeout = std::min(given.total_timeout, timeout);
                     auto client = make_winhttp_client(settings);
                     // A client that could not be made is passed on as null; wrapped, it would
                     // look usable and fail on the first send.
                     if (!client) return nullptr;
                     return std::make_unique<PlainHttp>(std::move(client));
                   }};
  return request_through(route, method, path, kToken, body);
}

TEST(WinHttpRelay, SendsTheCallWithTheTokenAndTheBodyAndReadsTheAnswer) {
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<json::Json> body;
  } cases[] = {
      {"read_inbox", "GET", kInbox, std::nullopt},
      {"disconnect", "DELETE", "/v1/connections/" + kId, std::nullopt},
      {"receipt", "POST", "/v1/transactions/" + kId + "/receipt", json::Json{{"receipt", std::string(5000, 'r')}}},
      {"received_without_body", "POST", "/v1/transactions/" + kId + "/received", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies 404 on purpose: a status outside the success range with a JSON body still counts as
    // an answer, not an error.
    RelaySimulator relay([](const SimulatedRequest&, SimulatorConnection& connection) {
      connection.answer(404, R"({"error":"none"})");
    });
    auto answer = call(relay, c.method, c.path, c.body);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(to_json(answer.value()), (json::Json{{"status", 404}, {"data", {{"error", "none"}}}}));
    auto seen = relay.requests();
    // Exactly one request means the call was neither repeated nor preceded by another.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.path);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer " + kToken);
    // The content type goes out only with a body, so the POST without one must not carry it.
    EXPECT_EQ(seen[0].header("content-type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
    EXPECT_EQ(seen[0].body, c.body ? json::dump_compact(*c.body) : "");
    // These headers must be absent, so the client may not add any of them by itself.
    EXPECT_FALSE(seen[0].header("user-agent"));
    EXPECT_FALSE(seen[0].header("accept"));
    EXPECT_FALSE(seen[0].header("accept-encoding"));
  }
}

TEST(WinHttpRelay, RedirectIsNeverFollowed) {
  const std::string elsewhere = "/v1/pairings/" + kId;
  // The target of the redirect would answer 200 with valid JSON, so a client that followed it
  // would produce a success and a second request.
  RelaySimulator relay([&](const SimulatedRequest& request, SimulatorConnection& connection) {
    if (request.target == elsewhere) connection.answer(200, R"({"followed":true})");
    else connection.answer(302, "", "Location: " + elsewhere + "\r\n");
  });
  // The 302 reaches the caller as the final reply and is reported as invalid content.
  EXPECT_EQ(call(relay, "GET", kInbox).error(), "连接服务返回了无效内容。");
  EXPECT_EQ(relay.requests().size(), 1u);
}

TEST(WinHttpRelay, AnswerCapStopsTheTransfer) {
  // Tries both sides of the limit: a body of exactly the cap is accepted, one byte more is
  // refused.
  for (std::size_t bytes : {kMaxAnswerBodyBytes, kMaxAnswerBodyBytes + 1}) {
    SCOPED_TRACE(bytes);
    // Two bytes go to the quotes, so the JSON string is exactly the wanted size: for 10 bytes, 8
    // letters and 2 quotes.
    const std::string body = "\"" + std::string(bytes - 2, 'e') + "\"";
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) { connection.answer(200, body); });
    auto answer = call(relay, "GET", kInbox);
    if (bytes == kMaxAnswerBodyBytes) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().data.get_ref<const std::string&>().size(), bytes - 2);
    } else {
      EXPECT_EQ(answer.error(), "连接响应超过上限。");
    }
  }
}

TEST(WinHttpRelay, TotalTimeOutBeforeTheHeadAndWhileReading) {
  struct Case {
    const char* name;
    std::function<void(SimulatorConnection&)> relay;
    std::string error;
  } cases[] = {
      {"silent", [](SimulatorConnection& c) { c.hold(); }, kUnreachable},
      {"stalls_inside_the_body",
       [](SimulatorConnection& c) {
         // The head is complete but only 5 of the 100 announced bytes follow, so the time runs out
         // while reading the body and gives a different error from a silent relay.
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
         c.hold();
       },
       "连接传输中断，请重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) { c.relay(connection); });
    EXPECT_EQ(call(relay, "GET", kInbox, std::nullopt, std::chrono::seconds(1)).error(), c.error);
  }
}

// A relay that closes the connection before the announced body is complete
// gave no answer, even when the part that came is valid JSON; without a
// length, the closed connection ends the body.
TEST(WinHttpRelay, ABodyCutShortOfItsLengthIsInterrupted) {
  // The text {"a":1} is 7 bytes long, so the first case is complete, while under a length of 100
  // the same text is 93 bytes short.
  struct Case {
    const char* name;
    std::string sent;
    std::optional<json::Json> data;  // none: interrupted
  } cases[] = {
      {"complete", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", json::Json{{"a", 1}}},
      {"short_but_valid_json", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":1}", std::nullopt},
      {"short_error_answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 40\r\n\r\n{}", std::nullopt},
      {"no_length_until_closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"a\":2}", json::Json{{"a", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelaySimulator relay([&](const SimulatedRequest&, SimulatorConnection& connection) { connection.write(c.sent); });
    auto answer = call(relay, "GET", kInbox);
    if (c.data) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value().data, *c.data);
    } else {
      // Holds for the 404 case too: a status that would be an answer with its whole body is an
      // interruption without it.
      EXPECT_EQ(answer.error(), "连接传输中断，请重试。");
    }
  }
}

TEST(WinHttpRelay, RefusedConnectionCannotReachTheService) {
  // A port that was just free: nothing listens there.
  WSADATA data;
  // Winsock must be started before the socket calls below can work.
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, which asks the system to pick a free one.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  // Reads back the port the system picked; this has to happen before the socket is closed.
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(probe);

  std::string origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The https URL goes to WinHTTP unchanged, because the connection is refused before any TLS
  // exchange could begin.
  RelayRoute route{origin, [](const HttpClientSettings& settings) { return make_winhttp_client(settings); }};
  EXPECT_EQ(request_through(route, "GET", kInbox, kToken, std::nullopt).error(), kUnreachable);
}

}  // namespace

#include "platform/win32/relay_http_winhttp.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay_proxy.h"

namespace korvane::connection {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP runs asynchronously here: its own time-outs cover one step each
// (resolve, connect, send, receive), never the whole call, so the total
// time-out is the caller's wait for each completion, and each step's own
// time-out is cut to what is left. A call that gives up returns at once; the
// state WinHTTP may still touch (the buffers, the body) lives on until
// WinHTTP reports the request handle closed.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;  // the step in progress has finished
  bool failed = false;
  DWORD bytes = 0;
  std::shared_ptr<Exchange> keep_alive;  // released by the handle's closing callback
  std::wstring headers;
  std::string body;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<Exchange> self;
    std::lock_guard lock(exchange->mutex);
    self = std::move(exchange->keep_alive);
    return;  // `self` may free the exchange now, after the lock
  }
  std::lock_guard lock(exchange->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->completed = true;
      exchange->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->completed = true;
      exchange->failed = true;
      break;
    default:
      return;
  }
  exchange->changed.notify_all();
}

std::wstring widened(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The body length the answer's head announces; none without a
// Content-Length header, and none where no body follows the head whatever it
// announces (a HEAD request, 204 and 304 answers).
std::optional<std::uint64_t> content_length(HINTERNET handle, const std::string& method, DWORD status) {
  if (method == "HEAD" || status == 204 || status == 304) return std::nullopt;
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  std::uint64_t value = 0;
  const std::size_t length = size / sizeof(wchar_t);
  if (length == 0) return std::nullopt;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < L'0' || text[i] > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  return value;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, const HttpClientSettings& settings) : session_(session), settings_(settings) {}
  ~WinHttpClient() override { WinHttpCloseHandle(session_); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
    HttpResult result;
    const Clock::time_point deadline = Clock::now() + settings_.total_timeout;

    std::wstring url = widened(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return result;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    HINTERNET connection = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (connection == nullptr) return result;
    std::wstring method = widened(request.method);
    HINTERNET handle = WinHttpOpenRequest(connection, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (handle == nullptr) {
      WinHttpCloseHandle(connection);
      return result;
    }

    auto exchange = std::make_shared<Exchange>();
    exchange->keep_alive = exchange;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange.get());
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    if (WinHttpSetStatusCallback(handle, on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      exchange->keep_alive.reset();  // no callback will release it
      WinHttpCloseHandle(handle);
      WinHttpCloseHandle(connection);
      return result;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    exchange->headers = L"Authorization: Bearer " + widened(request.bearer_token) + L"\r\n";
    if (request.json_body) {
      exchange->headers += L"Content-Type: application/json\r\n";
      exchange->body = *request.json_body;
    }
    DWORD body_length = static_cast<DWORD>(exchange->body.size());

    // Cuts each step's own time-out to the time left; false when none is.
    auto time_left = [&]() {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      int step = static_cast<int>(left);
      WinHttpSetTimeouts(handle, step, step, step, step);
      DWORD response = static_cast<DWORD>(step);
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
      return true;
    };
    // Waits for the step just started; false when it failed or the deadline
    // passed.
    auto finished = [&]() {
      std::unique_lock lock(exchange->mutex);
      bool done = exchange->changed.wait_until(lock, deadline, [&] { return exchange->completed; });
      bool ok = done && !exchange->failed;
      exchange->completed = false;
      return ok;
    };

    bool sent = time_left() &&
                WinHttpSendRequest(handle, exchange->headers.c_str(), static_cast<DWORD>(exchange->headers.size()),
                                   request.json_body ? exchange->body.data() : WINHTTP_NO_REQUEST_DATA, body_length,
                                   body_length, context) &&
                finished() && time_left() && WinHttpReceiveResponse(handle, nullptr) && finished();
    if (sent) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        result.status = static_cast<std::uint16_t>(status);
        result.outcome = HttpOutcome::interrupted;
        const std::optional<std::uint64_t> announced = content_length(handle, request.method, status);
        std::uint64_t received = 0;
        for (;;) {
          if (!time_left() ||
              !WinHttpReadData(handle, exchange->buffer.data(), static_cast<DWORD>(exchange->buffer.size()),
                               nullptr) ||
              !finished())
            break;
          if (exchange->bytes == 0) {
            // WinHTTP ends a body cut short by a closed connection like a
            // whole one; only the announced length tells them apart.
            if (!announced || *announced == received) result.outcome = HttpOutcome::answered;
            break;
          }
          received += exchange->bytes;
          if (announced && received > *announced) break;
          if (!read_body(std::string_view(exchange->buffer.data(), exchange->bytes))) break;
        }
      }
    }

    // Closing cancels a step still running; the exchange lives on until
    // WinHTTP says the handle is gone.
    WinHttpCloseHandle(handle);
    WinHttpCloseHandle(connection);
    return result;
  }

 private:
  HINTERNET session_;
  HttpClientSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(const HttpClientSettings& settings) {
  // No agent name: the program sends no User-Agent header.
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr)  // before Windows 8.1
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  if (session == nullptr) return nullptr;
  int step = static_cast<int>(settings.total_timeout.count());
  WinHttpSetTimeouts(session, step, step, step, step);
  return std::make_unique<WinHttpClient>(session, settings);
}

Result<RelayAnswer> request(std::string_view method, std::string_view path, std::string_view token,
                            const std::optional<json::Json>& body) {
  RelayRoute route{relay_origin_setting(), [](const HttpClientSettings& settings) { return make_winhttp_client(settings); }};
  return request_through(route, method, path, token, body);
}

}  // namespace korvane::connection

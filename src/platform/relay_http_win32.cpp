/*
 * Turns asynchronous WinHTTP into a blocking call with one deadline for the whole exchange. The
 * sender starts one step at a time and sleeps on a shared record until the status callback, which
 * can run on WinHTTP's own threads, marks that step finished or failed. Body data is passed to the
 * caller's reader piece by piece, and the next read starts only after the reader accepts. Closing
 * the request handle comes last and sets off the callback that releases the record.
 */
#include "platform/relay_http_win32.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "relay_proxy.h"

namespace korvane::connection {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP runs asynchronously here: its own time-outs cover one step each
// (resolve, connect, send, receive), never the whole call, so the total
// time-out is the caller's wait for each completion. The state outlives a
// cancelled call until WinHTTP reports the request handle closed, because a
// late callback may still write to it.
struct Exchange {
  // Guards the flags, the byte count and keep_alive. The buffer needs no lock because the steps
  // alternate: WinHTTP fills it during a read, and send looks at it only after that read is
  // reported complete.
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;  // the step in progress has finished
  bool failed = false;
  // Size of the last finished read; zero marks the end of the body.
  DWORD bytes = 0;
  bool closed = false;
  std::shared_ptr<Exchange> keep_alive;  // released by the handle's closing callback
  std::vector<char> buffer = std::vector<char>(64 * 1024);
};

// The context is the raw Exchange pointer set in send, valid here because keep_alive holds the
// object until the closing notice, the last one for a handle.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // Declared outside the locked block so that the mutex is released before the exchange, which
    // contains it, can be destroyed. It also keeps the exchange alive through the notify below.
    std::shared_ptr<Exchange> self;
    {
      std::lock_guard lock(exchange->mutex);
      self = std::move(exchange->keep_alive);
      exchange->closed = true;
    }
    exchange->changed.notify_all();
    return;  // `self` may free the exchange now
  }
  std::lock_guard lock(exchange->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->completed = true;
      // For a finished read, the length argument is the number of bytes placed in the buffer.
      exchange->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->completed = true;
      // An error also counts as completed, so the waiting sender wakes at once and not at the
      // deadline.
      exchange->failed = true;
      break;
    default:
      // Progress notices such as resolving or connecting finish no step and must not wake the
      // sender.
      return;
  }
  exchange->changed.notify_all();
}

// Copies each char to one wide character, which is correct for ASCII only.
std::wstring widened(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, const HttpClientSettings& settings) : session_(session), settings_(settings) {}
  ~WinHttpClient() override { WinHttpCloseHandle(session_); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
    HttpResult result;
    // Fixed once, before any step: with a total of 10 s, a send that takes 4 s leaves 6 s for the
    // head and the body together.
    const Clock::time_point deadline = Clock::now() + settings_.total_timeout;

    std::wstring url = widened(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks for a pointer into url and the real length, with no copying. The parts
    // are not null-terminated, so the strings below are built with explicit lengths while url is
    // still alive.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return result;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The query comes back apart from the path and must be joined again: "/items?limit=5" arrives
    // as "/items" and "?limit=5".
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
    // A deliberate ownership cycle, broken by the closing callback. From here on the handle has to
    // be closed, or the exchange is never freed.
    exchange->keep_alive = exchange;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange.get());
    // Set before the callback is installed, so that even a handle closed before anything is sent
    // reports its closing with the exchange's address.
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(handle, on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                             0);
    // A redirect answer is handed to the caller with its own status.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    std::wstring headers = L"Authorization: Bearer " + widened(request.bearer_token) + L"\r\n";
    if (request.json_body) headers += L"Content-Type: application/json\r\n";
    // WinHTTP reads the body straight from the request's string, which must stay unchanged while
    // the send is running.
    const std::string* body = request.json_body ? &*request.json_body : nullptr;
    DWORD body_length = body ? static_cast<DWORD>(body->size()) : 0;

    // Waits for the step just started; false when it failed or the deadline
    // passed.
    auto finished = [&]() {
      std::unique_lock lock(exchange->mutex);
      // The predicate also covers a step that completed before the wait began. Without it that
      // notification would be lost and the call would sleep until the deadline.
      bool done = exchange->changed.wait_until(lock, deadline, [&] { return exchange->completed; });
      bool ok = done && !exchange->failed;
      // Cleared for the next step, which would otherwise seem finished as soon as it started.
      exchange->completed = false;
      return ok;
    };

    // The order matters: the response may be asked for only after the send has completed, and each
    // start is followed by its own wait. The first failure skips the rest.
    bool sent = WinHttpSendRequest(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                   body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, body_length,
                                   body_length, context) &&
                finished() && WinHttpReceiveResponse(handle, nullptr) && finished();
    if (sent) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        result.status = static_cast<std::uint16_t>(status);
        // Assumed until the body has been read to its end, so leaving the loop early by error,
        // deadline or refusal keeps the status but not answered.
        result.outcome = HttpOutcome::interrupted;
        for (;;) {
          if (!WinHttpReadData(handle, exchange->buffer.data(), static_cast<DWORD>(exchange->buffer.size()),
                               nullptr) ||
              !finished())
            break;
          if (exchange->bytes == 0) {
            result.outcome = HttpOutcome::answered;
            break;
          }
          // The view is valid only during this call, because the next read overwrites the buffer.
          if (!read_body(std::string_view(exchange->buffer.data(), exchange->bytes))) break;
        }
      }
    }

    // Closing cancels a step still running; the exchange lives on until
    // WinHTTP says the handle is gone.
    WinHttpCloseHandle(handle);
    WinHttpCloseHandle(connection);
    {
      // Normally the closing notice comes quickly. The limit stops a missing one from blocking the
      // caller for good, and keep_alive still holds the exchange if the wait runs out.
      std::unique_lock lock(exchange->mutex);
      exchange->changed.wait_for(lock, std::chrono::seconds(5), [&] { return exchange->closed; });
    }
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
  // Each step may last as long as the whole call, so WinHTTP's own limits do not cut a step short
  // before the shared deadline.
  int step = static_cast<int>(settings.total_timeout.count());
  WinHttpSetTimeouts(session, step, step, step, step);
  // The client takes over the session and closes it when destroyed.
  return std::make_unique<WinHttpClient>(session, settings);
}

Result<RelayAnswer> request(std::string_view method, std::string_view path, std::string_view token,
                            const std::optional<json::Json>& body) {
  RelayRoute route{relay_origin_setting(), [](const HttpClientSettings& settings) { return make_winhttp_client(settings); }};
  return request_through(route, method, path, token, body);
}

}  // namespace korvane::connection

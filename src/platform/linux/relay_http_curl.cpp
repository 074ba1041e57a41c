/*
 * Carries out one blocking HTTP request at a time over a libcurl easy handle and streams the
 * answer's body to the caller's reader. The factory sets libcurl up once for the process, then
 * gives each client a handle that it owns and reuses from call to call. While a transfer runs, the
 * header and body callbacks share a record on the sender's stack, and the progress callback
 * watches the abandon flag. What they recorded, together with libcurl's own result code, decides
 * the outcome.
 */
#include "platform/linux/relay_http_curl.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "relay_proxy.h"

namespace korvane::connection {
namespace {

// Lives on send's stack for one transfer, so neither it nor the reader it points to may be used
// once send returns.
struct Transfer {
  CURL* handle = nullptr;
  const HttpBodyReader* read_body = nullptr;
  bool head_arrived = false;
  long status = 0;
};

// libcurl hands every header line, the blank line that ends each head
// included. Only the head of a final answer counts: a 1xx head is followed
// by another.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl's data has no terminating null, so the length must come from size * count.
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      transfer->head_arrived = true;
      transfer->status = code;
    }
  }
  return size * count;
}

// Any return other than the full length makes libcurl stop with a write error. The head has
// arrived by then, so a reader that refuses data ends as interrupted, not answered.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!(*transfer->read_body)(std::string_view(data, size * count))) return 0;  // libcurl ends the transfer
  return size * count;
}

// libcurl asks at least once a second, and on every piece of data.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandon = static_cast<const std::atomic<bool>*>(user);
  return abandon->load(std::memory_order_acquire) ? 1 : 0;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(CURL* handle, const HttpClientSettings& settings, const CurlClientOptions& options)
      : handle_(handle), settings_(settings), options_(options) {}
  // The client owns the handle, hence the deleted copies: two owners would clean it up twice.
  ~CurlClient() override { curl_easy_cleanup(handle_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  HttpResult send(const HttpRequest& request, const HttpBodyReader& read_body) override {
    Transfer transfer{handle_, &read_body};
    std::string authorization = "Authorization: Bearer " + request.bearer_token;
    std::string trusted = options_.trusted_certificates ? options_.trusted_certificates->string() : std::string();

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, authorization.c_str());
    // libcurl's own additions go: the program sends no header of its own
    // beyond the token and the body's type.
    headers = curl_slist_append(headers, "Accept:");
    // A name with nothing after the colon removes libcurl's own header. Without this one, libcurl
    // could hold back a large body while it waits for a 100 answer.
    headers = curl_slist_append(headers, "Expect:");
    // A POST without JSON still takes the form path below, where libcurl would otherwise add a
    // form content type.
    headers = curl_slist_append(headers, request.json_body ? "Content-Type: application/json" : "Content-Type:");

    CURL* h = handle_;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer goes back to the caller as it stands.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.trusted_certificates) {
      curl_easy_setopt(h, CURLOPT_CAINFO, trusted.c_str());
      // Clears the certificate directory too, or certificates found there would be accepted beside
      // the given file.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (request.json_body || request.method == "POST") {
      const std::string& body = request.json_body ? *request.json_body : empty_;
      // The explicit size lets the body hold null bytes. libcurl keeps only the pointer to the
      // body, so it must stay in place until the transfer ends; empty_ provides such a buffer for
      // a POST without JSON.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      // Setting the post fields selects POST, so another method that has a body, such as PUT,
      // replaces just the method word.
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (options_.abandon) {
      // libcurl calls the progress function only when this option is off.
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options_.abandon));
    }

    CURLcode code = curl_easy_perform(h);
    // The handle outlives this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    HttpResult result;
    result.status = static_cast<std::uint16_t>(transfer.status);
    // A complete body gives answered, and a failure after the final head gives interrupted with
    // its status kept. Everything else is not_sent with status 0, including a time-out that
    // strikes before any final head.
    if (code == CURLE_OK && transfer.head_arrived) result.outcome = HttpOutcome::answered;
    else if (transfer.head_arrived) result.outcome = HttpOutcome::interrupted;
    else result.outcome = HttpOutcome::not_sent;
    return result;
  }

 private:
  CURL* handle_;
  HttpClientSettings settings_;
  CurlClientOptions options_;
  const std::string empty_;
};

// Several threads may ask for a client at once, so the global set-up runs under call_once. A
// failure is remembered and not tried again.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(const HttpClientSettings& settings, const CurlClientOptions& options) {
  if (!curl_ready()) return nullptr;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  return std::make_unique<CurlClient>(handle, settings, options);
}

Result<RelayAnswer> request(std::string_view method, std::string_view path, std::string_view token,
                            const std::optional<json::Json>& body) {
  RelayRoute route{relay_origin_setting(), [](const HttpClientSettings& settings) { return make_curl_client(settings); }};
  return request_through(route, method, path, token, body);
}

}  // namespace korvane::connection

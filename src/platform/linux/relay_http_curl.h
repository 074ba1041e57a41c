#pragma once

// The Linux relay client: libcurl over OpenSSL.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "relay_http.h"

namespace korvane::connection {

struct CurlClientOptions {
  // Certificates to trust in place of the system's trust store. Only tests
  // set it, to reach a relay simulator with a certificate of their own; the
  // program's own calls always use the system's store.
  std::optional<std::filesystem::path> trusted_certificates;
  // When set, the transfer gives up soon after it turns true: the program is
  // ending and nobody waits for the answer.
  const std::atomic<bool>* abandon = nullptr;
};

// Null when libcurl cannot be set up.
std::unique_ptr<HttpClient> make_curl_client(const HttpClientSettings& settings, const CurlClientOptions& options = {});

}  // namespace korvane::connection

#pragma once

// The Windows relay client: WinHTTP, with the system's certificate-chain
// verification and proxy settings.

#include <memory>

#include "relay_http.h"

namespace korvane::connection {

// Null when WinHTTP cannot open a session.
std::unique_ptr<HttpClient> make_winhttp_client(const HttpClientSettings& settings);

}  // namespace korvane::connection

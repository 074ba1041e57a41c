# The relay origin fixed at build time. The platform HTTPS clients (WinHTTP,
# libcurl) are part of korvane_win32 and korvane_linux.

# Release builds talk to the service's API origin. An empty value builds a
# client for the local development endpoint instead.
set(KORVANE_RELAY_ORIGIN "https://api.korvane.app" CACHE STRING
    "Relay origin of the program; empty: the local development endpoint")
string(REPLACE "\\" "\\\\" korvane_relay_literal "${KORVANE_RELAY_ORIGIN}")
string(REPLACE "\"" "\\\"" korvane_relay_literal "${korvane_relay_literal}")
if(KORVANE_RELAY_ORIGIN STREQUAL "")
  set(korvane_relay_value "std::nullopt")
else()
  set(korvane_relay_value "std::string_view(\"${korvane_relay_literal}\")")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/relay_origin_setting.h @ONLY CONTENT
"#pragma once
// Generated from the build setting KORVANE_RELAY_ORIGIN.
#include <optional>
#include <string_view>
namespace korvane::connection::build {
inline constexpr std::optional<std::string_view> relay_origin = @korvane_relay_value@;
}
")

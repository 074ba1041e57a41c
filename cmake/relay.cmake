# The relay proxy's build pieces: the relay origin fixed at build time, the
# platform HTTPS clients (libcurl natively, WinHTTP in the cross build) and
# the loopback tests that drive the libcurl client against a relay simulator.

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

if(KORVANE_WINDOWS)
  target_link_libraries(korvane_win32 PUBLIC winhttp)
  file(GLOB korvane_http_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/http/*_winhttp_test.cpp)
  foreach(file ${korvane_http_tests})
    get_filename_component(stem ${file} NAME_WE)
    korvane_test(http_${stem} SOURCES ${file} ${CMAKE_SOURCE_DIR}/tests/support/relay_simulator.cpp
                 LIBS korvane_win32 ws2_32 LABELS win32)
  endforeach()
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANE_CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)

file(GLOB korvane_http_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/http/*.cpp)
add_library(korvane_http STATIC ${korvane_http_sources})
target_link_libraries(korvane_http PUBLIC korvane_core PkgConfig::KORVANE_CURL)
target_compile_options(korvane_http PRIVATE ${KORVANE_WARNINGS})

file(GLOB korvane_http_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/http/*_curl_test.cpp)
foreach(file ${korvane_http_tests})
  get_filename_component(stem ${file} NAME_WE)
  korvane_test(http_${stem} SOURCES ${file} ${CMAKE_SOURCE_DIR}/tests/support/relay_simulator.cpp
               LIBS korvane_http OpenSSL::SSL OpenSSL::Crypto LABELS http)
endforeach()

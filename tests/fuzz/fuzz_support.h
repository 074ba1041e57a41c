#pragma once

// What every fuzz target shares: the input as text, and a check that stops
// the run with a message when a reader's own promise is broken. A broken
// promise is a finding just like a crash: libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace korvane::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* file, int line, const char* promise) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, promise);
  std::abort();
}

}  // namespace korvane::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::korvane::fuzz::broken(__FILE__, __LINE__, #condition))

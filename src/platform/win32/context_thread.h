#pragma once

// run_on_thread on Windows: CreateThread with the stack reserved up front.

#include <cstddef>
#include <functional>

#include "result.h"

namespace korvane::platform::win32 {

Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace korvane::platform::win32

#pragma once

// run_on_thread on POSIX systems: a pthread with the stack size set.

#include <cstddef>
#include <functional>

#include "result.h"

namespace korvane::platform::posix {

Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace korvane::platform::posix

#pragma once

// The shape of every attach: make the window click-through, move it into the
// desktop layer, then check the outcome afresh, because the shell's windows
// belong to another process and can change under us between any two calls.

#include <functional>

#include "result.h"

namespace korvane::platform::attachment {

// Runs the steps in order and stops at the first failure. Nothing is undone:
// what the steps changed stays, and the caller decides the window's fate.
Result<void> attach_checked(const std::function<Result<void>()>& prepare,
                            const std::function<Result<void>()>& apply,
                            const std::function<bool()>& verify);

}  // namespace korvane::platform::attachment

#pragma once

// Small scripts the host runs in its pages. Everything placed into them is
// data, written as JSON literals, never as code.

#include <string>
#include <string_view>

#include "json.h"

namespace korvane::page_script {

// JSON text that is safe to place into a script as a literal: compact, with
// "<", ">", "&" and the JavaScript line separators U+2028 and U+2029 written
// as escapes. These occur only inside strings, where an escape means the
// same character, so the value read back is unchanged.
std::string json_literal(const json::Json& value);

// Dispatches the window event `name` (one of our own event names, never
// outside input) with `detail` in the page.
std::string window_event(std::string_view name, const json::Json& detail);

}  // namespace korvane::page_script

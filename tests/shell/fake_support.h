#pragma once

// Small builders for shell tests: configurations and window specs that name
// only what a test is about.

#include <string>

#include "shell/shell.h"

namespace korvane::shell::testing {

inline ShellConfig config_named(std::string identifier) {
  ShellConfig config;
  config.identifier = std::move(identifier);
  return config;
}

inline WindowSpec window_spec(std::string label, std::string page = "index.html") {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  return spec;
}

}  // namespace korvane::shell::testing

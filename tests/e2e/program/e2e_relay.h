#pragma once

// The relay the end-to-end tests' build of the program talks to: their relay
// simulator on the loopback interface, with the test authority as the only
// trusted certificate. Only korvane-desktop-e2e includes this; the product
// program keeps its built-in relay origin and the system's trust store.

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::e2e {

struct RelaySimulator {
  std::optional<std::string> origin;             // KORVANE_E2E_RELAY_ORIGIN
  std::optional<std::filesystem::path> trusted;  // KORVANE_E2E_RELAY_TRUST, a PEM file
};

// Read once from the environment; a setting left out keeps the program's own.
const RelaySimulator& relay_simulator();

}  // namespace korvane::e2e

/*
 * Reads the test relay's origin and certificate path from the environment on first use; an unset
 * or empty variable leaves its field without a value.
 */
#include "e2e_relay.h"

#include <cstdlib>

namespace korvane::e2e {

const RelaySimulator& relay_simulator() {
  static const RelaySimulator setting = [] {
    RelaySimulator read;
    if (const char* origin = std::getenv("KORVANE_E2E_RELAY_ORIGIN"); origin && *origin) read.origin = origin;
    if (const char* trusted = std::getenv("KORVANE_E2E_RELAY_TRUST"); trusted && *trusted) read.trusted = trusted;
    return read;
  }();
  return setting;
}

}  // namespace korvane::e2e

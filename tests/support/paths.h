#pragma once

#include <string>

namespace korvane::testing {

// A path inside the source tree. Under wine the Linux root is drive Z:, so
// the same tests find their fixtures in both builds.
inline std::string source_path(const std::string& relative) {
#ifdef _WIN32
  return std::string("Z:") + KORVANE_SOURCE_DIR + "/" + relative;
#else
  return std::string(KORVANE_SOURCE_DIR) + "/" + relative;
#endif
}

}  // namespace korvane::testing

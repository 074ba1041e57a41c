// A UUID read in any of its four forms is the same sixteen bytes in all of
// them.

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "uuid.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto bytes = uuid::parse(text);
  if (!bytes) return 0;
  FUZZ_CHECK(size == 32 || size == 36 || size == 38 || size == 45);
  std::string plain;
  char digits[3];
  for (std::uint8_t b : *bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    plain += digits;
  }
  const std::string hyphenated = plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" +
                                 plain.substr(16, 4) + "-" + plain.substr(20);
  for (const std::string& form : {plain, hyphenated, "{" + hyphenated + "}", "urn:uuid:" + hyphenated})
    FUZZ_CHECK(uuid::parse(form) == bytes);
  return 0;
}

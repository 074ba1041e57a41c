// The language file: what is read writes back and reads again the same.

#include "fuzz_support.h"
#include "language.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = language::parse(fuzz::text_of(data, size));
  if (!read) return 0;
  auto written = language::serialise(*read);
  FUZZ_CHECK(written.ok());
  auto again = language::parse(written.value());
  FUZZ_CHECK(again && again->schema_version == read->schema_version && again->locale == read->locale);
  FUZZ_CHECK(language::serialise(*again).value() == written.value());
  return 0;
}

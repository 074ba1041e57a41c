// The launch-at-login profile: a profile that is read and passes its check
// writes back and reads again as the same profile.

#include "fuzz_support.h"
#include "platform/startup.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = startup::parse_profile(fuzz::text_of(data, size));
  if (!read || !startup::validate(*read).ok()) return 0;
  auto written = startup::profile_text(*read);
  FUZZ_CHECK(written.ok());
  auto again = startup::parse_profile(written.value());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->schema_version == read->schema_version && again->state_directory == read->state_directory &&
             again->evidence_directory == read->evidence_directory && again->enabled == read->enabled);
  FUZZ_CHECK(startup::profile_text(*again).value() == written.value());
  return 0;
}

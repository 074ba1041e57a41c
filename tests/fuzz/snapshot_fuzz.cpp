// The native snapshot check and the strict reader it stands on agree: a text
// the reader refuses is "Invalid JSON snapshot"; a passing document comes
// back as the reader reads it, and its compact form (what the state file
// holds and checks again on every read) passes too.

#include <string>

#include "fuzz_support.h"
#include "json.h"
#include "model.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto checked = model::validate_native_snapshot(text);
  auto read = json::parse_strict(text);
  if (!read.ok()) {
    FUZZ_CHECK(!checked.ok());
    FUZZ_CHECK(checked.error() == "Invalid JSON snapshot" || text.size() > model::kMaxSnapshotBytes);
    return 0;
  }
  if (!checked.ok()) return 0;
  FUZZ_CHECK(checked.value() == read.value());
  auto stored = model::validate_native_snapshot(json::dump_compact(checked.value()));
  FUZZ_CHECK(stored.ok());
  FUZZ_CHECK(stored.value() == checked.value());
  return 0;
}

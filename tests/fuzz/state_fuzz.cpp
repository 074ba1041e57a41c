// The saved state file: what the reader accepts, the writer writes, and the
// reader reads again as the same record; writing that again changes nothing.
// Secrets are sealed by a stand-in facility that opens only its own seals,
// so sealed, plain and unopenable members all pass through.

#include <string>

#include "fuzz_support.h"
#include "storage.h"

using namespace korvane;

namespace {

class MirrorProtection final : public platform::DataProtection {
 public:
  Result<std::string> protect(std::string_view plain) override {
    return "mirror:" + std::string(plain.rbegin(), plain.rend());
  }
  Result<std::string> unprotect(std::string_view sealed) override {
    if (!sealed.starts_with("mirror:")) return fail("not sealed here");
    sealed.remove_prefix(7);
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

bool same(const storage::SavedState& a, const storage::SavedState& b) {
  return a.schema_version == b.schema_version && a.snapshot == b.snapshot && a.paused == b.paused &&
         a.disabled == b.disabled && a.connection == b.connection && a.pending == b.pending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MirrorProtection protection;
  auto read = storage::read_text(fuzz::text_of(data, size), &protection);
  if (!read.ok()) return 0;
  auto written = storage::write_text(read.value(), &protection);
  FUZZ_CHECK(written.ok());
  auto again = storage::read_text(written.value(), &protection);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(same(again.value(), read.value()));
  FUZZ_CHECK(storage::write_text(again.value(), &protection).value() == written.value());
  return 0;
}

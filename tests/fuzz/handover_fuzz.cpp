// The second-launch hand-over, as the running instance reads it from a peer
// of the same user: a message is arguments and a folder, or nothing; what a
// second launch writes for it reads back the same.

#include "fuzz_support.h"
#include "shell/gtk/single_instance.h"

using namespace korvane;
using shell::gtk::Handover;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = shell::gtk::parse_handover(fuzz::text_of(data, size));
  if (!read) return 0;
  FUZZ_CHECK(size <= shell::gtk::kMaxHandoverBytes);
  const std::string written = shell::gtk::handover_text(*read);
  FUZZ_CHECK(shell::gtk::parse_handover(written) == read);
  return 0;
}

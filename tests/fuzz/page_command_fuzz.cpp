// A page's command message: a command name and one object of arguments, or
// a refusal the page's call is rejected with.

#include "fuzz_support.h"
#include "shell/page_command.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto read = shell::read_page_command(text);
  if (!read.ok()) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  FUZZ_CHECK(!read.value().command.empty() && read.value().args.is_object());
  auto message = json::parse_strict(text);
  FUZZ_CHECK(message.ok() && message.value().size() == 2);
  FUZZ_CHECK(json::same_value(message.value()["args"], read.value().args));
  return 0;
}

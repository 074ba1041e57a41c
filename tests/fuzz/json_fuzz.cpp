// The strict JSON reader: one value and nothing after it but white space;
// what it reads writes back to a text it reads as the same value.

#include <string>

#include "fuzz_support.h"
#include "json.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto read = json::parse_strict(text);
  if (!read.ok()) return 0;
  const json::Json& value = read.value();

  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const std::string input(text);
  FUZZ_CHECK(!json::parse_strict(input + " x").ok());
  FUZZ_CHECK(!json::parse_strict(input + std::string(1, '\0')).ok());
  FUZZ_CHECK(!json::parse_strict(input + std::string(" \0 ", 3)).ok());
  auto spaced = json::parse_strict(" \t\r\n" + input + " \t\r\n");
  FUZZ_CHECK(spaced.ok() && json::same_value(spaced.value(), value));

  const std::string compact = json::dump_compact(value);
  auto again = json::parse_strict(compact);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(json::same_value(again.value(), value));
  FUZZ_CHECK(json::dump_compact(again.value()) == compact);
  return 0;
}

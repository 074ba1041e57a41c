// Both base64 readers accept exactly one text per byte string: the one the
// encoder writes.

#include <string>

#include "base64.h"
#include "fuzz_support.h"

using namespace korvane;

namespace {

// Turns padded base64 into the unpadded URL form, so bytes FB FF go from "+/8=" to "-_8".
std::string url_form(std::string standard) {
  while (!standard.empty() && standard.back() == '=') standard.pop_back();
  for (char& c : standard) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return standard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  // Re-encoding exposes a lenient reader: "QR==" could decode to "A", but "A" encodes as "QQ==".
  if (auto bytes = base64::decode_strict(text)) FUZZ_CHECK(base64::encode(*bytes) == text);
  if (auto bytes = base64::decode_url_unpadded(text)) FUZZ_CHECK(url_form(base64::encode(*bytes)) == text);

  // The same input now serves as raw bytes, so this round trip runs even when both readers refuse
  // it as text.
  const std::string encoded = base64::encode(text);
  FUZZ_CHECK(base64::decode_strict(encoded) == std::string(text));
  FUZZ_CHECK(base64::decode_url_unpadded(url_form(encoded)) == std::string(text));
  return 0;
}

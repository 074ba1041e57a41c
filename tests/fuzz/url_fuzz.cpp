// URLs and form queries: a URL that is read writes back to a text that reads
// as the same URL; the query reader takes any bytes.

#include "fuzz_support.h"
#include "url.h"
#include "url_form.h"

using namespace korvane;

namespace {

bool same(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (const url::FormPair& pair : url::form_pairs(text)) FUZZ_CHECK(pair.key.size() + pair.value.size() <= size);
  FUZZ_CHECK(url::percent_decode(text, true).size() <= size);

  auto read = url::parse(text);
  if (!read.ok()) return 0;
  const std::string written = url::serialize(read.value());
  auto again = url::parse(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(same(again.value(), read.value()));
  FUZZ_CHECK(url::serialize(again.value()) == written);
  return 0;
}

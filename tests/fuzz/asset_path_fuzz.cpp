// The asset path the shell serves: any request path gets an answer, and a
// file is served only under a key the table holds, with its stored bytes.

#include "app_config.h"
#include "assets.h"
#include "fuzz_support.h"
#include "page_assets.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const assets::PageAssetTable table = assets::PageAssetTable::embedded();
  static const std::vector<config::CspDirective> csp = config::build_static_config().security.csp;
  const std::string_view path = fuzz::text_of(data, size);
  const assets::Response response = assets::serve(table, csp, path);
  const std::string key = assets::key_for_path(path);
  FUZZ_CHECK(key.starts_with('/'));
  if (response.status != 200) {
    FUZZ_CHECK(response.status == 404 && table.find(key) == nullptr);
    return 0;
  }
  FUZZ_CHECK(table.find(key) != nullptr);
  FUZZ_CHECK(table.get(key) == response.body);
  return 0;
}

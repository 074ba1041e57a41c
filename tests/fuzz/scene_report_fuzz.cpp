// A wallpaper page's report: what the host takes in, it shows in the status
// record in a form it would take in again as the same report.

#include "fuzz_support.h"
#include "json.h"
#include "scene_report.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_strict(fuzz::text_of(data, size));
  if (!value.ok()) return 0;
  auto report = model::read_scene_report(value.value());
  if (!report.ok()) return 0;
  const json::Json shown = model::scene_report_json(report.value());
  auto again = model::read_scene_report(shown);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == report.value());
  auto reread = json::parse_strict(json::dump_compact(shown));
  FUZZ_CHECK(reread.ok() && model::read_scene_report(reread.value()).value() == report.value());
  return 0;
}

#pragma once

// One display as the host plans on it: the whole monitor in logical pixels
// (physical pixels divided by the scale factor, unrounded) with the factor
// that turns them back into physical pixels when a window is placed.

#include <string>

#include "json.h"

namespace korvane::model {

struct DisplayInfo {
  std::string id;
  std::string name;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale_factor = 1;
  bool primary = false;

  // Every field alike; the numbers compare numerically, so a NaN equals
  // nothing and the record holding one is never "unchanged".
  bool operator==(const DisplayInfo&) const = default;
};

// The record's JSON form, keys sorted like every object built at run time.
json::Json to_json(const DisplayInfo& display);

}  // namespace korvane::model

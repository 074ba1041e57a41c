/*
 * Copies a display's fields, unconverted, into one flat JSON object.
 */
#include "display_info.h"

namespace korvane::model {

json::Json to_json(const DisplayInfo& display) {
  // Each element must stay a pair led by a string key, or the list becomes an array instead of an
  // object.
  return json::Json{{"id", display.id},         {"name", display.name},
                    {"x", display.x},           {"y", display.y},
                    {"width", display.width},   {"height", display.height},
                    {"scaleFactor", display.scale_factor}, {"primary", display.primary}};
}

}  // namespace korvane::model

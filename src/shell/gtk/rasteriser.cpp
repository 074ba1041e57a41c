/*
 * Gathers the render nodes' drivers and two Mesa environment switches, then decides from them
 * whether compositing happens in software. Reading and deciding are separate, so the decision can
 * be run on made-up facts.
 */
#include "shell/gtk/rasteriser.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvane::shell::gtk {
namespace {

// Render nodes without a GPU behind them: Mesa rasterises in software there.
constexpr std::array<std::string_view, 2> kVirtualDrivers = {"vgem", "vkms"};
// Matched against the whole value of GALLIUM_DRIVER, case included.
constexpr std::array<std::string_view, 3> kSoftwareGallium = {"llvmpipe", "softpipe", "swrast"};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

RasteriserFacts read_rasteriser_facts(const std::filesystem::path& sys_class_drm) {
  RasteriserFacts facts;
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator(sys_class_drm, error)) {
    // Keeps render nodes such as "renderD128" and skips entries such as "card0".
    if (node.path().filename().string().rfind("renderD", 0) != 0) continue;
    std::filesystem::path driver = std::filesystem::read_symlink(node.path() / "device" / "driver", error);
    // An unreadable driver link still adds an empty name, so the node counts in the decision.
    facts.render_node_drivers.push_back(error ? std::string() : driver.filename().string());
  }
  facts.libgl_always_software = environment("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = environment("GALLIUM_DRIVER");
  // Directory order is unspecified; sorting makes equal systems give equal facts.
  std::sort(facts.render_node_drivers.begin(), facts.render_node_drivers.end());
  return facts;
}

// The switches win over the hardware: "1" in LIBGL_ALWAYS_SOFTWARE means software even with a GPU,
// while "0" or an empty value decides nothing. Without them, {"vgem"} or no node at all gives
// true, and {"i915", "vgem"} gives false.
bool composites_in_software(const RasteriserFacts& facts) {
  if (facts.libgl_always_software && !facts.libgl_always_software->empty() && *facts.libgl_always_software != "0")
    return true;
  if (facts.gallium_driver &&
      std::find(kSoftwareGallium.begin(), kSoftwareGallium.end(), *facts.gallium_driver) != kSoftwareGallium.end())
    return true;
  // A node whose driver cannot be read is taken for a GPU: a wrong guess there
  // only keeps WebKit's own default.
  return std::none_of(facts.render_node_drivers.begin(), facts.render_node_drivers.end(), [](const std::string& d) {
    return std::find(kVirtualDrivers.begin(), kVirtualDrivers.end(), d) == kVirtualDrivers.end();
  });
}

bool composites_in_software() {
  // Later changes to the environment have no effect on this answer.
  static const bool answer = composites_in_software(read_rasteriser_facts());
  return answer;
}

}  // namespace korvane::shell::gtk

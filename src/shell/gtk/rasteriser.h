#pragma once

// Whether the web views would composite on a GPU or in Mesa's software
// rasteriser. Read from the system once: the render nodes the kernel offers
// and their drivers, and the switches that make Mesa rasterise in software.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::shell::gtk {

struct RasteriserFacts {
  // The kernel driver of each DRM render node ("i915", "amdgpu", "vgem").
  std::vector<std::string> render_node_drivers;
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
};

// `sys_class_drm` is where the kernel lists the DRM devices.
RasteriserFacts read_rasteriser_facts(const std::filesystem::path& sys_class_drm = "/sys/class/drm");

bool composites_in_software(const RasteriserFacts& facts);

// This system's answer, read once.
bool composites_in_software();

}  // namespace korvane::shell::gtk

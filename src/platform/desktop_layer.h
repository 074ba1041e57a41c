#pragma once

// Where a wallpaper window belongs in the shell's desktop window tree, decided
// from what one probe of that tree found. Plain functions over plain values:
// the Win32 calls that gather the facts live behind the Win32Desktop seam.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "json.h"
#include "result.h"

namespace korvane::platform {

// A window, monitor or module handle as an unsigned pointer-sized integer;
// 0 means none.
using Handle = std::uintptr_t;

}  // namespace korvane::platform

namespace korvane::platform::desktop_layer {

// What one probe of the shell's windows found.
struct ShellFacts {
  Handle progman = 0;           // top-level "Progman"
  Handle direct_icons = 0;      // Progman's first "SHELLDLL_DefView" child
  Handle child_background = 0;  // Progman's first "WorkerW" child
  Handle legacy_icons = 0;      // top-level window holding an icons view with a WorkerW below it
  Handle legacy_background = 0; // that top-level "WorkerW"
  bool direct_icons_layered = false;
};

enum class Layout { Classic = 0, Raised = 1 };

// Raised: Progman is the parent; the wallpaper lies directly below the icons
// view and above Progman's WorkerW child (the background).
// Classic: the legacy WorkerW is both parent and background; the icons
// window is the top-level window holding the icons view.
struct LayerPlan {
  Layout layout = Layout::Classic;
  Handle parent = 0;
  Handle icons = 0;
  Handle background = 0;
};

const char* layout_name(Layout layout);  // "classic" or "raised"

// Keys "background", "icons", "layout", "parent"; handles as unsigned integers.
json::Json to_json(const LayerPlan& plan);

// The only maker of a LayerPlan; every handle in a plan it gives is non-zero.
// The layout follows from the window tree alone, never from the Windows version.
Result<LayerPlan> select(const ShellFacts& facts);

// Ready only at full opacity through the alpha channel alone: a colour key
// (flags 3) would punch holes into the poster.
bool opacity_ready(std::optional<std::uint8_t> alpha, std::uint32_t flags);

// `list` holds the children of the plan's parent (raised) or the top-level
// windows (classic), top of the Z order first.
bool order_valid(const LayerPlan& plan, Handle window, Handle actual_parent,
                 std::span<const Handle> list);

// A layered window cannot belong to a class with CS_OWNDC or CS_CLASSDC.
std::uint32_t layered_class_style(std::uint32_t class_style);

// The style a wallpaper window gets as a child of the desktop layer: no
// popup, caption, frame or min/max state; every other bit, WS_VISIBLE among
// them, as it was. Raised also drops WS_CLIPSIBLINGS so the icons view's
// layered composition shows through.
std::uint32_t child_style(std::uint32_t style, Layout layout);

// No activation, no taskbar button, click-through and layered; never topmost
// and always with a redirection bitmap, which layered drawing needs.
std::uint32_t wallpaper_extended_style(std::uint32_t extended_style);

// A logical coordinate times its scale factor, rounded half away from zero
// and saturated into a signed 32-bit pixel; not-a-number gives 0.
std::int32_t physical_pixel(double product);

}  // namespace korvane::platform::desktop_layer

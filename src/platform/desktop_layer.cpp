/*
 * Decides, without calling the system, how a wallpaper window fits the desktop. select turns the
 * probed handles into a plan, and order_valid later tests a window's real parent and Z order
 * against that plan. The remaining functions compute styles, opacity readiness and pixel
 * coordinates from plain values and keep no state.
 */
#include "platform/desktop_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::platform::desktop_layer {

namespace {

constexpr std::uint32_t kLwaAlpha = 0x2;
constexpr std::uint32_t kCsOwnDcOrClassDc = 0x0020 | 0x0040;
constexpr std::uint32_t kChildStyleMask = 0x5E30FFFF;  // clears popup, min/max, caption, frame
constexpr std::uint32_t kWsChild = 0x40000000;
constexpr std::uint32_t kWsClipSiblings = 0x04000000;
constexpr std::uint32_t kWallpaperExtendedBits = 0x080800A0;  // noactivate, toolwindow, transparent, layered
constexpr std::uint32_t kWallpaperExtendedMask = 0xFFDBFFF7;  // clears topmost, appwindow, noredirectionbitmap

constexpr const char* kNoArrangement = "桌面显示层暂不可用，请重试。";

std::optional<std::size_t> position(std::span<const Handle> list, Handle window) {
  auto it = std::find(list.begin(), list.end(), window);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

}  // namespace

const char* layout_name(Layout layout) { return layout == Layout::Raised ? "raised" : "classic"; }

json::Json to_json(const LayerPlan& plan) {
  return json::Json{{"layout", layout_name(plan.layout)},
                    {"parent", plan.parent},
                    {"icons", plan.icons},
                    {"background", plan.background}};
}

Result<LayerPlan> select(const ShellFacts& facts) {
  // Raised needs all four facts; it is tried first, so a complete raised tree wins even when a
  // legacy pair was found too.
  if (facts.progman != 0 && facts.direct_icons != 0 && facts.child_background != 0 &&
      facts.direct_icons_layered) {
    return LayerPlan{Layout::Raised, facts.progman, facts.direct_icons, facts.child_background};
  }
  // A WorkerW under Progman without a layered icons view beside it is no
  // arrangement we know how to draw into, and the legacy pair is not
  // trusted then either.
  if (facts.child_background != 0) return fail(kNoArrangement);
  if (facts.legacy_icons != 0 && facts.legacy_background != 0) {
    return LayerPlan{Layout::Classic, facts.legacy_background, facts.legacy_icons,
                     facts.legacy_background};
  }
  return fail(kNoArrangement);
}

bool opacity_ready(std::optional<std::uint8_t> alpha, std::uint32_t flags) {
  // No value fails like partial opacity does, and the flags must equal the alpha bit exactly, so
  // extra bits fail as well.
  return alpha.has_value() && *alpha == 255 && flags == kLwaAlpha;
}

bool order_valid(const LayerPlan& plan, Handle window, Handle actual_parent,
                 std::span<const Handle> list) {
  if (actual_parent != plan.parent) return false;
  auto icons = position(list, plan.icons);
  auto background = position(list, plan.background);
  if (!icons || !background) return false;
  // In classic the list holds top-level windows, so the wallpaper, a child of the background, is
  // not looked for in it.
  if (plan.layout == Layout::Classic) return *icons < *background;
  auto own = position(list, window);
  // Only relative order counts: icons at 0, own at 2 and background at 5 pass, whatever lies
  // between.
  return own && *icons < *own && *own < *background;
}

std::uint32_t layered_class_style(std::uint32_t class_style) {
  return class_style & ~kCsOwnDcOrClassDc;
}

std::uint32_t child_style(std::uint32_t style, Layout layout) {
  // 0x90000000 (popup, visible) becomes 0x10000000 under the mask and 0x50000000 with the child
  // bit.
  std::uint32_t result = (style & kChildStyleMask) | kWsChild;
  if (layout == Layout::Raised) result &= ~kWsClipSiblings;
  return result;
}

std::uint32_t wallpaper_extended_style(std::uint32_t extended_style) {
  return (extended_style | kWallpaperExtendedBits) & kWallpaperExtendedMask;
}

std::int32_t physical_pixel(double product) {
  // NaN would fail both range tests below and reach the cast.
  if (std::isnan(product)) return 0;
  // Half away from zero, written out: MinGW's std::round adds 0.5 first and
  // so turns 0.49999999999999994 into 1. x - trunc(x) is exact.
  double rounded = std::trunc(product);
  // 2.5 leaves 0.5 after truncation and becomes 3; -2.5 becomes -3. For an infinity the difference
  // is NaN, so it stays infinite and is clamped below.
  if (std::fabs(product - rounded) >= 0.5) rounded += std::copysign(1.0, product);
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined
  // behaviour.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace korvane::platform::desktop_layer

/*
 * Places a wallpaper window in the shell's desktop layer, shows it, reports on its state, and
 * lists the monitors it can cover. A probe gathers the shell's handles, desktop_layer::select
 * turns them into a plan, and placing, checking and diagnostics all work from such a plan. attach
 * parents and sizes the window while it is hidden and must come before reveal, which refuses a
 * window that healthy rejects. Display sizes are divided by the monitor's scale when collected and
 * multiplied by it again in attach.
 */
#include "platform/windows.h"

#include <algorithm>
#include <limits>

#include "platform/attachment.h"
#include "text.h"

namespace korvane::platform::windows {

namespace {

using desktop_layer::Layout;

constexpr std::u16string_view kProgman = u"Progman";
constexpr std::u16string_view kIconsView = u"SHELLDLL_DefView";
constexpr std::u16string_view kWorker = u"WorkerW";
// Must spell the same name as kWallpaperClass in the header: the class is registered under this
// one, and callers are given the other.
constexpr std::u16string_view kWallpaperClassWide = u"VantrelWallpaperLayer";

constexpr std::uint32_t kWsChild = 0x40000000;
constexpr std::uint32_t kWsExLayered = 0x00080000;
constexpr std::uint32_t kWsExNoActivate = 0x08000000;
constexpr std::uint32_t kWsExTransparent = 0x00000020;
constexpr std::uint32_t kHealthyExtendedBits = kWsExNoActivate | kWsExLayered | kWsExTransparent;
// CS_OWNDC (0x20) and CS_CLASSDC (0x40) together; Windows does not support layered windows of a
// class that has either.
constexpr std::uint32_t kCsOwnDcOrClassDc = 0x0060;
constexpr std::uint32_t kLwaAlpha = 0x2;

// Asks Progman to create its WorkerW windows. Undocumented but stable; the
// shell may be hung or restarting, so each prompt waits one second at most.
constexpr std::uint32_t kPromptMessage = 0x052C;
constexpr std::uintptr_t kPromptWparam = 0x0D;
constexpr std::uint32_t kSmtoAbortIfHung = 0x0002;
constexpr std::uint32_t kPromptTimeoutMs = 1000;

constexpr std::uint32_t kSwpNoSize = 0x0001;
constexpr std::uint32_t kSwpNoMove = 0x0002;
constexpr std::uint32_t kSwpNoActivate = 0x0010;
constexpr std::uint32_t kSwpFrameChanged = 0x0020;
constexpr std::uint32_t kSwpShowWindow = 0x0040;
constexpr Handle kHwndTop = 0;

constexpr std::uint32_t kEddGetDeviceInterfaceName = 0x00000001;
constexpr std::uint32_t kMonitorInfoPrimary = 1;
constexpr std::uint32_t kBaseDpi = 96;

constexpr std::size_t kMaxOrderWalk = 512;
constexpr std::size_t kClassNameUnits = 256;

constexpr const char* kNoShell = "桌面服务暂不可用。";
constexpr const char* kNoLongerValid = "Desktop attachment is no longer valid";
constexpr const char* kWindowUnavailable = "桌面海报窗口不可用。";
constexpr const char* kNotAttached = "海报未连接到可显示的桌面层。";
constexpr const char* kNotShown = "桌面海报尚未显示。";
constexpr const char* kClipped = "海报被桌面父窗口裁切，请重新应用。";

// The place of the wallpaper among its new siblings: directly below the
// icons view in the raised layout, on top of the legacy worker's children.
Handle insert_after(const LayerPlan& plan) {
  return plan.layout == Layout::Raised ? plan.icons : kHwndTop;
}

std::u16string_view up_to_nul(std::span<const char16_t> buffer) {
  auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return {buffer.data(), static_cast<std::size_t>(end - buffer.begin())};
}

std::u16string class_units(Win32Desktop& desktop, Handle window) {
  std::array<char16_t, kClassNameUnits> buffer{};
  int count = desktop.class_name(window, buffer);
  if (count <= 0) return {};
  return std::u16string(buffer.data(), std::min<std::size_t>(count, buffer.size()));
}

std::string utf8_of(std::u16string_view units) { return text::utf8_from_utf16(units); }

std::int32_t saturated_difference(std::int32_t high, std::int32_t low) {
  // Widened to 64 bits because the plain difference can overflow: 2147483647 minus -1 is
  // 2147483648, which is then clamped to 2147483647.
  std::int64_t d = std::int64_t{high} - low;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// --- Desktop layer ---------------------------------------------------------

Result<ShellFacts> shell_facts(Win32Desktop& desktop) {
  // Only a missing Progman is a failure. Any other window not found stays 0, and
  // desktop_layer::select judges what that means.
  ShellFacts facts;
  facts.progman = desktop.find_window(kProgman);
  if (facts.progman == 0) return fail(kNoShell);
  facts.direct_icons = desktop.find_window_ex(facts.progman, 0, kIconsView);
  facts.child_background = desktop.find_window_ex(facts.progman, 0, kWorker);
  LegacyShell legacy;
  desktop.enum_windows([&](Handle top_level) { return find_worker(desktop, top_level, legacy); });
  facts.direct_icons_layered =
      facts.direct_icons != 0 && (desktop.extended_style(facts.direct_icons) & kWsExLayered) != 0;
  facts.legacy_icons = legacy.icons;
  facts.legacy_background = legacy.background;
  return facts;
}

bool find_worker(Win32Desktop& desktop, Handle top_level, LegacyShell& shell) {
  if (desktop.find_window_ex(top_level, 0, kIconsView) == 0) return true;
  // Parent 0 with `top_level` as the starting sibling searches the top-level windows below it in Z
  // order, so the worker found lies behind the icons.
  Handle worker = desktop.find_window_ex(0, top_level, kWorker);
  if (worker == 0) return true;
  shell.icons = top_level;
  shell.background = worker;
  return false;
}

// Probes without prompting, so the checks can call it often without asking the shell to build
// windows.
Result<LayerPlan> current_layer(Win32Desktop& desktop) {
  auto facts = TRY(shell_facts(desktop));
  return desktop_layer::select(facts);
}

Result<LayerPlan> desktop_parent(Win32Desktop& desktop) {
  Handle progman = desktop.find_window(kProgman);
  if (progman == 0) return fail("Explorer desktop is unavailable");
  // Neither answer matters: a shell that ignores the prompt is judged by the
  // probe that follows, not by its reply.
  desktop.send_message_timeout(progman, kPromptMessage, kPromptWparam, 0, kSmtoAbortIfHung,
                               kPromptTimeoutMs);
  // The prompts differ only in lparam and run one after the other, so an unresponsive shell can
  // hold the caller for about two seconds.
  desktop.send_message_timeout(progman, kPromptMessage, kPromptWparam, 1, kSmtoAbortIfHung,
                               kPromptTimeoutMs);
  return current_layer(desktop);
}

Result<Handle> hwnd(FrameworkWindow& window) { return window.native_handle(); }

Result<void> attach(Win32Desktop& desktop, FrameworkWindow& window,
                    const model::DisplayInfo& display) {
  auto apply = [&]() -> Result<void> {
    Handle h = TRY(hwnd(window));
    LayerPlan plan = TRY(desktop_parent(desktop));
    // Styles go first: SetLayeredWindowAttributes needs the layered bit already set, and Win32
    // expects the child style to be in place before SetParent.
    desktop.set_style(h, desktop_layer::child_style(desktop.style(h), plan.layout));
    desktop.set_extended_style(h, desktop_layer::wallpaper_extended_style(desktop.extended_style(h)));
    // Alpha 255 is fully opaque. Windows does not show a layered window until its attributes are
    // set, and healthy tests them through opacity_ready.
    if (auto opaque = desktop.set_layered_attributes(h, 0, 255, kLwaAlpha); !opaque)
      return fail("海报显示透明度初始化失败：" + opaque.error());
    desktop.set_parent(h, plan.parent);
    // set_parent reports nothing, so reading the parent back is how a refused move is noticed.
    if (desktop.parent_of(h) != plan.parent)
      return fail("Failed to attach wallpaper behind desktop icons");
    using desktop_layer::physical_pixel;
    // DisplayInfo is in logical pixels; times the scale gives physical ones, for example x 1280 at
    // 1.5 becomes 1920.
    Point origin{physical_pixel(display.x * display.scale_factor),
                 physical_pixel(display.y * display.scale_factor)};
    // A child is placed in its parent's client coordinates. If the parent's client area starts at
    // screen x -1920, a monitor at x 0 gets origin 1920. The shift does not affect width and
    // height.
    desktop.map_window_points(0, plan.parent, {&origin, 1});
    std::int32_t width = physical_pixel(display.width * display.scale_factor);
    std::int32_t height = physical_pixel(display.height * display.scale_factor);
    // Still hidden: the window is shown only once its page has rendered.
    return desktop.set_window_pos(h, insert_after(plan), origin.x, origin.y, width, height,
                                  kSwpNoActivate | kSwpFrameChanged);
  };
  return attachment::attach_checked([&] { return window.ignore_cursor_events(); }, apply,
                                    [&] { return healthy(desktop, window); });
}

// Tells whether the window still sits where a fresh probe would put it, so a restarted shell with
// new handles makes it false. Visibility is not tested, which lets attach use it on a window still
// hidden.
bool healthy(Win32Desktop& desktop, FrameworkWindow& window) {
  auto h = window.native_handle();
  if (!h) return false;
  auto plan = current_layer(desktop);
  if (!plan) return false;
  Handle self = h.value();
  if (!desktop.is_window(self)) return false;
  Handle parent = desktop.parent_of(self);
  if (!desktop.is_window(parent) || parent != plan.value().parent) return false;
  if (!correct_order(desktop, self, plan.value())) return false;
  if ((desktop.class_style(self) & kCsOwnDcOrClassDc) != 0) return false;
  if ((desktop.extended_style(self) & kHealthyExtendedBits) != kHealthyExtendedBits) return false;
  auto layered = layered_attributes(desktop, self);
  if (!desktop_layer::opacity_ready(layered.alpha, layered.flags)) return false;
  return (desktop.style(self) & kWsChild) != 0;
}

LayeredAttributes layered_attributes(Win32Desktop& desktop, Handle window) {
  return desktop.layered_attributes(window);
}

std::vector<Handle> window_order(Win32Desktop& desktop, Handle parent) {
  std::vector<Handle> list;
  // The shell rearranges its windows while we walk; a sibling chain can then
  // loop back on itself, so the walk ends at the first window seen twice.
  for (Handle current = desktop.top_window(parent);
       current != 0 && list.size() < kMaxOrderWalk &&
       std::find(list.begin(), list.end(), current) == list.end();
       current = desktop.next_window(current)) {
    list.push_back(current);
  }
  return list;
}

bool correct_order(Win32Desktop& desktop, Handle window, const LayerPlan& plan) {
  Handle actual_parent = desktop.parent_of(window);
  // In the raised layout the wallpaper and the icons view share a parent, so that parent's
  // children are compared. The legacy icons and worker are top-level windows, hence the 0.
  auto list = window_order(desktop, plan.layout == Layout::Raised ? plan.parent : 0);
  return desktop_layer::order_valid(plan, window, actual_parent, list);
}

Result<void> reveal(Win32Desktop& desktop, FrameworkWindow& window) {
  if (!healthy(desktop, window)) return fail(kNoLongerValid);
  LayerPlan plan = TRY(current_layer(desktop));
  Handle h = TRY(hwnd(window));
  // The zeros are ignored: SWP_NOMOVE and SWP_NOSIZE keep what attach set. The Z order is applied
  // again, since SWP_NOZORDER is not among the flags.
  TRY(desktop.set_window_pos(h, insert_after(plan), 0, 0, 0, 0,
                             kSwpNoActivate | kSwpNoMove | kSwpNoSize | kSwpShowWindow));
  // Runs after the window is shown, since a hidden one would be answered with kNotShown.
  if (auto problem = presentation_error(desktop, window)) return fail(*problem);
  return success();
}

// The first failed test gives the text, so a detached window is reported as kNotAttached even if
// it is also hidden or clipped.
std::optional<std::string> presentation_error(Win32Desktop& desktop, FrameworkWindow& window) {
  auto h = window.native_handle();
  if (!h) return kWindowUnavailable;
  if (!healthy(desktop, window)) return kNotAttached;
  if (!desktop.is_window_visible(h.value())) return kNotShown;
  Handle parent = desktop.parent_of(h.value());
  if (!desktop.is_window_visible(parent)) return kNotShown;
  if (!inside_parent(desktop, h.value(), parent)) return kClipped;
  return std::nullopt;
}

bool inside_parent(Win32Desktop& desktop, Handle window, Handle parent) {
  auto frame = desktop.window_rect(window);
  if (!frame) return false;
  auto client = desktop.client_rect(parent);
  if (!client) return false;
  // The client area is in the parent's own coordinates and the frame in screen ones, so the
  // corners are mapped to the screen before comparing.
  Point corners[2] = {{client->left, client->top}, {client->right, client->bottom}};
  desktop.map_window_points(parent, 0, corners);
  const Rect& r = frame.value();
  // An empty or inverted frame could pass the bounds test below, so it is refused first.
  if (r.right <= r.left || r.bottom <= r.top) return false;
  // Rounding logical pixels back to physical ones may leave a pixel over at
  // either edge.
  std::int64_t min_x = std::min(corners[0].x, corners[1].x) - std::int64_t{1};
  // Mapping from a mirrored parent can swap left and right, hence min and max; 64 bits keep the
  // extra pixel from overflowing. Corners at -1920 and 0 allow -1921 to 1.
  std::int64_t max_x = std::max(corners[0].x, corners[1].x) + std::int64_t{1};
  std::int64_t min_y = std::min(corners[0].y, corners[1].y) - std::int64_t{1};
  std::int64_t max_y = std::max(corners[0].y, corners[1].y) + std::int64_t{1};
  return r.left >= min_x && r.top >= min_y && r.right <= max_x && r.bottom <= max_y;
}

// --- Displays and the wallpaper window class -------------------------------

Result<std::vector<model::DisplayInfo>> displays(Win32Desktop& desktop) {
  std::vector<model::DisplayInfo> list;
  // A monitor whose info cannot be read is left out without failing the call, so a successful list
  // may be short or even empty.
  bool enumerated = desktop.enum_display_monitors(
      [&](Handle monitor) { return collect_monitor(desktop, monitor, list); });
  if (!enumerated) return fail("Cannot enumerate Windows displays");
  return list;
}

bool collect_monitor(Win32Desktop& desktop, Handle monitor,
                     std::vector<model::DisplayInfo>& list) {
  auto info = desktop.monitor_info(monitor);
  if (!info) return true;
  model::DisplayInfo display;
  std::string key;
  // Index 0 asks for the adapter's first monitor. Without an answer the adapter's device name
  // serves as both key and name, so the id takes a different form.
  if (auto device = desktop.display_device(up_to_nul(info->device), 0, kEddGetDeviceInterfaceName)) {
    key = wide_string(device->device_id);
    display.name = wide_string(device->device_string);
  } else {
    key = wide_string(info->device);
    display.name = key;
  }
  std::uint32_t dpi_x = kBaseDpi;
  std::uint32_t dpi_y = kBaseDpi;
  desktop.monitor_dpi(monitor, dpi_x, dpi_y);
  // 144 DPI gives 1.5. Anything below 96 counts as 96, so the scale is at least 1 and the
  // divisions below never meet zero.
  double scale = static_cast<double>(std::max(dpi_x, kBaseDpi)) / kBaseDpi;
  const Rect& r = info->monitor;
  display.id = "win-" + key;
  display.x = r.left / scale;
  display.y = r.top / scale;
  // Widened to double before subtracting, so extreme coordinates cannot overflow. Edges 1920 and
  // 4800 at scale 2 give a width of 1440.
  display.width = (static_cast<double>(r.right) - r.left) / scale;
  display.height = (static_cast<double>(r.bottom) - r.top) / scale;
  display.scale_factor = scale;
  display.primary = (info->flags & kMonitorInfoPrimary) != 0;
  list.push_back(std::move(display));
  return true;
}

Result<std::string> wallpaper_class(Win32Desktop& desktop, FrameworkWindow* control) {
  if (control == nullptr) return fail("控制窗口尚未就绪。");
  Handle h = TRY(control->native_handle());
  Handle module = desktop.class_module(h);
  if (auto existing = desktop.class_info(module, kWallpaperClassWide)) {
    std::uint32_t style = existing.value().style;
    // A class already registered is accepted only if layered_class_style would change nothing in
    // its style; otherwise it is refused, not altered.
    if (desktop_layer::layered_class_style(style) != style) return fail("海报窗口类不支持分层显示。");
    return std::string(kWallpaperClass);
  }
  auto control_class = desktop.class_info(module, class_units(desktop, h));
  if (!control_class) return fail(control_class.error());
  // Only the style may differ from the control window's class. The extra byte counts must come
  // along, because the shared procedure may keep data there.
  WindowClass copy = control_class.value();
  copy.style = desktop_layer::layered_class_style(copy.style);
  if (desktop.register_class(copy, kWallpaperClassWide) == 0)
    return fail("无法创建兼容的海报窗口类。");
  return std::string(kWallpaperClass);
}

std::string window_class(Win32Desktop& desktop, Handle window) {
  return utf8_of(class_units(desktop, window));
}

std::string wide_string(std::span<const char16_t> buffer) { return utf8_of(up_to_nul(buffer)); }

// --- Diagnostics -----------------------------------------------------------

Result<json::Json> diagnostic(Win32Desktop& desktop, FrameworkWindow& window) {
  // Fails only when there is no handle or no frame; every later problem becomes a value in the
  // report.
  Handle h = TRY(window.native_handle());
  Rect frame = TRY(desktop.window_rect(h));
  Handle parent = desktop.parent_of(h);
  std::uint32_t extended = desktop.extended_style(h);
  LayeredAttributes layered = layered_attributes(desktop, h);
  // Several tests below probe again for themselves, so if the shell changes midway the keys can
  // describe different moments.
  auto plan = current_layer(desktop);
  auto problem = presentation_error(desktop, window);

  json::Json out;
  out["hwnd"] = h;
  out["class"] = window_class(desktop, h);
  out["classStyle"] = desktop.class_style(h);
  out["parentHwnd"] = parent;
  out["parentClass"] = window_class(desktop, parent);
  out["childStyle"] = desktop.style(h);
  out["extendedStyle"] = extended;
  out["attached"] = healthy(desktop, window);
  out["presented"] = !problem.has_value();
  out["presentationError"] = problem ? json::Json(*problem) : json::Json(nullptr);
  out["visible"] = desktop.is_window_visible(h);
  out["parentVisible"] = desktop.is_window_visible(parent);
  out["insideParent"] = inside_parent(desktop, h, parent);
  out["layeredAlpha"] = layered.alpha ? json::Json(*layered.alpha) : json::Json(nullptr);
  out["layeredFlags"] = layered.flags;
  out["alphaInitialized"] = desktop_layer::opacity_ready(layered.alpha, layered.flags);
  // The plan is tested first so that value() is not read from a failed result; no plan counts as a
  // wrong order.
  out["correctZOrder"] = plan.ok() && correct_order(desktop, h, plan.value());
  out["layout"] = plan ? json::Json(desktop_layer::layout_name(plan.value().layout)) : json::Json(nullptr);
  out["noActivate"] = (extended & kWsExNoActivate) != 0;
  out["transparentInput"] = (extended & kWsExTransparent) != 0;
  out["framePixels"] = {{"x", frame.left},
                        {"y", frame.top},
                        {"width", saturated_difference(frame.right, frame.left)},
                        {"height", saturated_difference(frame.bottom, frame.top)}};
  return out;
}

json::Json desktop_diagnostic(Win32Desktop& desktop) {
  auto facts = shell_facts(desktop);
  if (!facts) return json::Json{{"error", facts.error()}};
  const ShellFacts& f = facts.value();
  auto plan = desktop_layer::select(f);  // the same facts: no second probe, no prompt
  json::Json children = json::Json::array();
  for (Handle child : window_order(desktop, f.progman)) {
    children.push_back({{"hwnd", child},
                        {"class", window_class(desktop, child)},
                        {"visible", desktop.is_window_visible(child)},
                        {"extendedStyle", desktop.extended_style(child)}});
  }
  json::Json out;
  out["progmanHwnd"] = f.progman;
  out["progmanVisible"] = desktop.is_window_visible(f.progman);
  out["progmanExtendedStyle"] = desktop.extended_style(f.progman);
  out["directIconsHwnd"] = f.direct_icons;
  out["directIconsLayered"] = f.direct_icons_layered;
  out["childBackgroundHwnd"] = f.child_background;
  out["legacyIconsHwnd"] = f.legacy_icons;
  out["legacyBackgroundHwnd"] = f.legacy_background;
  // A failed selection still gives the full report: `selected` is null, `error` has the reason,
  // and the handles show what the probe found.
  out["selected"] = plan ? desktop_layer::to_json(plan.value()) : json::Json(nullptr);
  out["error"] = plan ? json::Json(nullptr) : json::Json(plan.error());
  out["children"] = std::move(children);
  return out;
}

}  // namespace korvane::platform::windows

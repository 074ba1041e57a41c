#include "platform/linux/desktop_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/desktop_layer.h"

namespace korvane::platform::x11 {

namespace {

constexpr const char* kTargetKey = "korvane-desktop-target";

constexpr const char* kWindowUnavailable = "桌面海报窗口不可用。";
constexpr const char* kNotAttached = "海报未连接到可显示的桌面层。";
constexpr const char* kNotShown = "桌面海报尚未显示。";
constexpr const char* kNoLongerValid = "Desktop attachment is no longer valid";

// How long attach and reveal wait for the X server to show what they asked
// for. Without a window manager the answer is there at once; a window manager
// maps, places and restacks a window when it gets to it.
constexpr gint64 kSettleMicroseconds = 2'000'000;

// The rectangle a window was attached for, in GDK's logical pixels.
struct Target {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PixelRect {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
  bool operator==(const PixelRect&) const = default;
};

// What the X server says about one of our windows, in device pixels. The
// server is asked every time: a window manager, or another client, can map,
// move or restack our windows without GTK hearing of it at once.
struct ServerState {
  bool exists = false;
  bool viewable = false;  // mapped, and every ancestor too
  PixelRect frame;        // the window's own area, root coordinates
  Window top = 0;         // its ancestor among the root's children (itself without a window manager)
  bool drawn = false;     // its bounding shape leaves something of it on screen
};

const Target* target_of(GtkWindow* window) {
  return static_cast<const Target*>(g_object_get_data(G_OBJECT(window), kTargetKey));
}

GdkWindow* gdk_window_of(GtkWindow* window) {
  return window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(window));
}

// A window without a bounding shape shows its whole rectangle; an empty
// bounding shape shows nothing of it, although it is mapped and its page runs.
bool has_area(Display* x, Window xid) {
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(x, &event_base, &error_base)) return true;
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(x, xid, ShapeBounding, &count, &ordering);
  if (rectangles) XFree(rectangles);
  return count > 0;
}

ServerState server_state(GdkWindow* gdk) {
  ServerState state;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window xid = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, xid, &attributes)) {
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    if (XTranslateCoordinates(x, xid, attributes.root, 0, 0, &root_x, &root_y, &child)) {
      state.exists = true;
      state.viewable = attributes.map_state == IsViewable;
      state.drawn = has_area(x, xid);
      state.frame = {root_x, root_y, attributes.width, attributes.height};
      state.top = xid;
      for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, state.top, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        state.top = parent;
      }
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return state;
}

// The root's children, bottom of the stack first.
std::vector<Window> stacking_order(GdkWindow* gdk) {
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> order;
  if (XQueryTree(x, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk))), &root,
                 &parent, &children, &count)) {
    order.assign(children, children + count);
    if (children) XFree(children);
  }
  return order;
}

PixelRect expected_frame(const Target& target, GdkWindow* gdk) {
  long scale = gdk_window_get_scale_factor(gdk);
  return {target.x * scale, target.y * scale, target.width * scale, target.height * scale};
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Another of our desktop-type windows, mapped, stacked above this one and
// overlapping it, hides part of this poster.
bool covered(GtkWindow* window, const ServerState& own) {
  GdkWindow* gdk = gdk_window_of(window);
  std::vector<Window> order = stacking_order(gdk);
  auto position = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  auto own_position = position(own.top);
  GList* toplevels = gtk_window_list_toplevels();
  bool hidden = false;
  for (GList* item = toplevels; item != nullptr && !hidden; item = item->next) {
    auto* other = GTK_WINDOW(item->data);
    GdkWindow* other_gdk = gdk_window_of(other);
    if (other == window || other_gdk == nullptr ||
        gtk_window_get_screen(other) != gtk_window_get_screen(window) ||
        gtk_window_get_type_hint(other) != GDK_WINDOW_TYPE_HINT_DESKTOP)
      continue;
    ServerState state = server_state(other_gdk);
    hidden = state.exists && state.viewable && state.drawn && position(state.top) > own_position &&
             overlaps(state.frame, own.frame);
  }
  g_list_free(toplevels);
  return hidden;
}

bool on_target(GtkWindow* window, const ServerState& state) {
  const Target* target = target_of(window);
  return target != nullptr && state.frame == expected_frame(*target, gdk_window_of(window));
}

bool input_passes_through(GdkWindow* gdk) {
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(x, &event_base, &error_base)) return false;
  int count = -1;
  int ordering = 0;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  XRectangle* rectangles = XShapeGetRectangles(x, GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
  if (rectangles) XFree(rectangles);
  return count == 0;
}

json::Json pixels_json(const PixelRect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

const char* type_hint_name(GdkWindowTypeHint hint) {
  switch (hint) {
    case GDK_WINDOW_TYPE_HINT_DESKTOP: return "desktop";
    case GDK_WINDOW_TYPE_HINT_NORMAL: return "normal";
    case GDK_WINDOW_TYPE_HINT_DIALOG: return "dialog";
    case GDK_WINDOW_TYPE_HINT_DOCK: return "dock";
    case GDK_WINDOW_TYPE_HINT_UTILITY: return "utility";
    default: return "other";
  }
}

std::string monitor_name(GdkMonitor* monitor, int index) {
  const char* manufacturer = gdk_monitor_get_manufacturer(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  std::string name;
  if (manufacturer && *manufacturer) name = manufacturer;
  if (model && *model) name += (name.empty() ? "" : " ") + std::string(model);
  return name.empty() ? "Monitor " + std::to_string(index + 1) : name;
}

// An empty input shape hands every pointer event to what lies below. GTK
// keeps the widget's shape for later realizations but does not apply it to a
// toplevel that is already realized, so the window gets it directly too.
void make_click_through(GtkWidget* widget) {
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(widget, nothing);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_input_shape_combine_region(gdk, nothing, 0, 0);
  cairo_region_destroy(nothing);
}

// Until its reveal a wallpaper window is mapped with an empty bounding shape:
// its page runs animation frames and timers as in a shown window, while the
// screen shows what lies below. The shape is set on the server directly:
// GDK never gives a toplevel a bounding shape that leaves nothing of it, and
// it touches no bounding shape it did not set itself.
void set_drawn(GdkWindow* gdk, bool drawn) {
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(x, &event_base, &error_base)) return;
  if (drawn)
    XShapeCombineMask(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
  else
    XShapeCombineRectangles(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// Reads the outcome back from the server until `done` holds or the bound
// passes; only the server is asked, no GTK event is handled meanwhile.
template <class Done>
bool settles(GdkWindow* gdk, Done done) {
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const gint64 end = g_get_monotonic_time() + kSettleMicroseconds;
  for (;;) {
    XSync(x, False);
    if (done()) return true;
    if (g_get_monotonic_time() >= end) return false;
    g_usleep(2'000);
  }
}

}  // namespace

GtkWindow* window_for(std::uintptr_t xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (xid == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, static_cast<Window>(xid));
  if (gdk == nullptr) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk, &widget);
  return widget != nullptr && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

Result<std::vector<model::DisplayInfo>> displays(GdkDisplay* display) {
  GdkDisplay* d = display != nullptr ? display : gdk_display_get_default();
  if (d == nullptr) return fail("Cannot enumerate X11 displays");
  std::vector<model::DisplayInfo> list;
  int count = gdk_display_get_n_monitors(d);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(d, i);
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    model::DisplayInfo info;
    // The connector name (RandR output) is what stays put across restarts.
    const char* model = gdk_monitor_get_model(monitor);
    info.id = "x11-" + (model && *model ? std::string(model) : "monitor-" + std::to_string(i + 1));
    info.name = monitor_name(monitor, i);
    info.x = area.x;
    info.y = area.y;
    info.width = area.width;
    info.height = area.height;
    info.scale_factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    info.primary = gdk_monitor_is_primary(monitor);
    list.push_back(std::move(info));
  }
  return list;
}

Result<void> attach(GtkWindow* window, const model::DisplayInfo& display) {
  if (window == nullptr) return fail(kWindowUnavailable);
  GtkWidget* widget = GTK_WIDGET(window);
  // Window managers read the type when a window is mapped, so a window that
  // is already on screen under another type is taken down first.
  if (gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_DESKTOP) {
    if (gtk_widget_get_mapped(widget)) gtk_widget_hide(widget);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DESKTOP);
  }
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_below(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);

  using desktop_layer::physical_pixel;
  auto target = std::make_unique<Target>(Target{physical_pixel(display.x), physical_pixel(display.y),
                                                physical_pixel(display.width), physical_pixel(display.height)});
  if (target->width <= 0 || target->height <= 0) return fail("Display has no area");
  gtk_window_move(window, target->x, target->y);
  gtk_window_resize(window, target->width, target->height);
  gtk_widget_realize(widget);
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return fail(kWindowUnavailable);

  // A window attached for the first time stays unseen until its reveal; one
  // attached again for a changed display keeps what it showed.
  if (target_of(window) == nullptr) set_drawn(gdk, false);
  const Target placed = *target;
  g_object_set_data_full(G_OBJECT(window), kTargetKey, target.release(),
                         [](gpointer data) { delete static_cast<Target*>(data); });
  gdk_window_move_resize(gdk, placed.x, placed.y, placed.width, placed.height);
  gtk_widget_show(widget);
  make_click_through(widget);
  gdk_window_lower(gdk);
  if (!settles(gdk, [&] { return healthy(window); })) return fail(kNoLongerValid);
  return success();
}

bool healthy(GtkWindow* window) {
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr || target_of(window) == nullptr) return false;
  ServerState state = server_state(gdk);
  return state.exists && state.viewable && on_target(window, state) && !covered(window, state);
}

Result<void> reveal(GtkWindow* window) {
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr || target_of(window) == nullptr) return fail(kNoLongerValid);
  gtk_widget_show(GTK_WIDGET(window));
  set_drawn(gdk, true);
  gdk_window_lower(gdk);
  if (!settles(gdk, [&] { return !presentation_error(window).has_value(); }))
    if (auto problem = presentation_error(window)) return fail(*problem);
  return success();
}

bool revealed(GtkWindow* window) {
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr) return false;
  ServerState state = server_state(gdk);
  return state.exists && state.viewable && state.drawn;
}

std::optional<std::string> presentation_error(GtkWindow* window) {
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr) return kWindowUnavailable;
  ServerState state = server_state(gdk);
  if (!state.exists) return kWindowUnavailable;
  if (!state.viewable) return kNotShown;
  if (!healthy(window)) return kNotAttached;
  if (!state.drawn) return kNotShown;
  return std::nullopt;
}

Result<json::Json> diagnostic(GtkWindow* window) {
  GdkWindow* gdk = gdk_window_of(window);
  if (gdk == nullptr) return fail(kWindowUnavailable);
  ServerState state = server_state(gdk);
  if (!state.exists) return fail("The X11 window no longer exists");
  const Target* target = target_of(window);
  auto problem = presentation_error(window);
  json::Json out;
  out["platform"] = "linux";
  out["xid"] = static_cast<std::uint64_t>(GDK_WINDOW_XID(gdk));
  out["typeHint"] = type_hint_name(gtk_window_get_type_hint(window));
  out["visible"] = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  out["mapped"] = state.viewable;
  out["revealed"] = state.viewable && state.drawn;
  out["onMonitor"] = on_target(window, state);
  out["covered"] = covered(window, state);
  out["attached"] = healthy(window);
  out["presented"] = !problem.has_value();
  out["presentationError"] = problem ? json::Json(*problem) : json::Json(nullptr);
  out["skipTaskbar"] = gtk_window_get_skip_taskbar_hint(window) != FALSE;
  out["skipPager"] = gtk_window_get_skip_pager_hint(window) != FALSE;
  out["acceptFocus"] = gtk_window_get_accept_focus(window) != FALSE;
  out["inputPassThrough"] = input_passes_through(gdk);
  out["scale"] = gdk_window_get_scale_factor(gdk);
  out["framePixels"] = pixels_json(state.frame);
  out["targetPixels"] = target ? pixels_json(expected_frame(*target, gdk)) : json::Json(nullptr);
  return out;
}

json::Json desktop_diagnostic(GdkDisplay* display) {
  GdkDisplay* d = display != nullptr ? display : gdk_display_get_default();
  if (d == nullptr) return {{"platform", "linux"}, {"error", "No X11 display is open"}};
  GdkScreen* screen = gdk_display_get_default_screen(d);
  const char* manager = GDK_IS_X11_SCREEN(screen) ? gdk_x11_screen_get_window_manager_name(screen) : nullptr;
  Screen* x_screen = GDK_IS_X11_SCREEN(screen) ? gdk_x11_screen_get_xscreen(screen) : nullptr;
  json::Json out;
  out["platform"] = "linux";
  out["display"] = gdk_display_get_name(d);
  // GDK names a missing window manager "unknown".
  out["windowManager"] =
      manager && std::string(manager) != "unknown" ? json::Json(manager) : json::Json(nullptr);
  out["composited"] = gdk_screen_is_composited(screen) != FALSE;
  out["monitors"] = gdk_display_get_n_monitors(d);
  out["screenPixels"] = x_screen ? json::Json{{"width", WidthOfScreen(x_screen)}, {"height", HeightOfScreen(x_screen)}}
                                 : json::Json(nullptr);
  return out;
}

}  // namespace korvane::platform::x11

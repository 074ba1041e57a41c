#pragma once

// The desktop layer on Linux: each wallpaper window becomes an X11
// desktop-type window over its monitor, below every other window, on every
// workspace, out of the taskbar and pager, and click-through. The same
// operations as the Windows desktop layer, over the shell's GTK windows.
// UI thread only, like every GTK call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display_info.h"
#include "json.h"
#include "result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkDisplay GdkDisplay;

namespace korvane::platform::x11 {

// The monitors of the display (the default one when null), in GDK's order,
// in GDK's logical pixels with each monitor's integer scale factor.
Result<std::vector<model::DisplayInfo>> displays(GdkDisplay* display = nullptr);

// The GTK window of one of this process's X windows on the default display;
// null when the id names none.
GtkWindow* window_for(std::uintptr_t xid);

// Makes the window a desktop-type window over the display's rectangle (GTK
// places windows in logical pixels, so the record is used as it stands) and
// maps it at the bottom of the stack, waiting (at most 2 s) until the server
// shows it there. WebKitGTK runs no animation frames in an unmapped window,
// and the wallpaper page reports only after two, so a window attached for the
// first time is mapped with an empty bounding shape: its page runs while the
// screen still shows what lies below, until reveal. A window attached again
// keeps what it showed.
Result<void> attach(GtkWindow* window, const model::DisplayInfo& display);

// Mapped, on the rectangle it was attached for, and not overlapped by
// another of our shown desktop-type windows stacked above it. Revealed or not.
bool healthy(GtkWindow* window);

// Gives the window its whole rectangle at the bottom of the stack and checks,
// waiting at most 2 s, that it is presented.
Result<void> reveal(GtkWindow* window);

// Mapped and showing its rectangle: what the host calls a visible window.
bool revealed(GtkWindow* window);

// Why the window is not visibly presented; none when it is.
std::optional<std::string> presentation_error(GtkWindow* window);

// The checks above one by one, keys sorted, with "platform" "linux".
Result<json::Json> diagnostic(GtkWindow* window);

// What this display offers the desktop layer, with "platform" "linux".
json::Json desktop_diagnostic(GdkDisplay* display = nullptr);

}  // namespace korvane::platform::x11

#pragma once

// The desktop layer on Linux: each wallpaper window becomes an X11
// desktop-type window over its monitor, below every other window, on every
// workspace, out of the taskbar and pager, and click-through. The same
// operations as the Windows desktop layer, over the shell's GTK windows.
// UI thread only, like every GTK call.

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

// Makes the window a desktop-type window over the display's rectangle (GTK
// places windows in logical pixels, so the record is used as it stands) and
// maps it at the bottom of the stack: WebKitGTK runs no animation frames in
// an unmapped window, and the wallpaper page reports only after two.
Result<void> attach(GtkWindow* window, const model::DisplayInfo& display);

// Mapped, on the rectangle it was attached for, and not overlapped by
// another of our desktop-type windows stacked above it.
bool healthy(GtkWindow* window);

// Shows the window at the bottom of the stack and checks it is presented.
Result<void> reveal(GtkWindow* window);

// Why the window is not visibly presented; none when it is.
std::optional<std::string> presentation_error(GtkWindow* window);

// The checks above one by one, keys sorted, with "platform" "linux".
Result<json::Json> diagnostic(GtkWindow* window);

// What this display offers the desktop layer, with "platform" "linux".
json::Json desktop_diagnostic(GdkDisplay* display = nullptr);

}  // namespace korvane::platform::x11

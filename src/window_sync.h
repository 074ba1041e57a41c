#pragma once

// Keeps the wallpaper windows in step with the displays, the preferences and
// the current snapshot: one hidden window per display to be shown, attached
// behind the desktop icons, fed the snapshot through page globals and a
// window event, and revealed once its page reports a good render of the
// current generation. Windows that lost their attachment, stopped reporting
// or never finished loading are replaced.
//
// The windows themselves and the desktop layer live behind WallpaperWindows,
// which the shell side supplies; windows are known here only by label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display_info.h"
#include "host.h"
#include "json.h"
#include "result.h"
#include "scene_report.h"

namespace korvane::host {

inline constexpr const char* kWindowDisappeared = "Window disappeared";
inline constexpr const char* kUnregisteredWindow = "Unregistered wallpaper window";
inline constexpr const char* kAttachmentLost = "桌面附着失效，正在重新加载";
// The page's web process ended (it crashed, or the system ended it).
inline constexpr const char* kPageEnded = "海报页面意外停止，正在重新加载";

inline constexpr const char* kWallpaperLabelPrefix = "wallpaper-";
inline constexpr const char* kWallpaperPage = "wallpaper.html";
inline constexpr const char* kWallpaperTitle = "Korvane Wallpaper";

// What the shell side needs to build one wallpaper window; every other
// setting of such a window is fixed (hidden, undecorated, not resizable,
// without shadow and focus, out of the taskbar, no position).
struct WallpaperWindowSpec {
  std::string label;
  std::string window_class;  // the platform's wallpaper window class
  double width = 0;          // the display's size, logical pixels
  double height = 0;
  std::string init_script;   // runs before the page's scripts in every document
};

// The framework's windows and the platform's desktop layer, by window label.
class WallpaperWindows {
 public:
  virtual ~WallpaperWindows() = default;

  // Any thread: the framework carries each call to the UI thread itself.
  virtual Result<void> create(const WallpaperWindowSpec& spec) = 0;
  virtual bool exists(std::string_view label) = 0;
  virtual Result<void> destroy(std::string_view label) = 0;
  // Hands the script to the page; the page runs it after the call returned.
  virtual Result<void> run_script(std::string_view label, const std::string& script) = 0;

  // UI thread only; the label names a window that exists.
  virtual Result<std::vector<model::DisplayInfo>> displays() = 0;
  virtual Result<std::string> wallpaper_class() = 0;
  virtual bool healthy(std::string_view label) = 0;
  // The window's page has ended and shows nothing until the window is replaced.
  virtual bool page_ended(std::string_view) { return false; }
  virtual Result<void> attach(std::string_view label, const model::DisplayInfo& display) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<void> reveal(std::string_view label) = 0;
  virtual std::optional<std::string> presentation_error(std::string_view label) = 0;
};

// Everything a synchronisation pass works on.
struct Wallpapers {
  HostState& state;
  UiThread& ui;
  WallpaperWindows& windows;
};

// The snapshot envelope: {"generation":N,"snapshot":document}.
json::Json snapshot_envelope(std::uint64_t generation, const json::Json& snapshot);

// The snapshot as a script literal (page_script::json_literal).
std::string script_json(const json::Json& value);

// Sets the page globals and dispatches "vantrel:snapshot" with the envelope.
std::string snapshot_script(const json::Json& envelope);
// Sets the page globals before the page's own scripts run.
std::string creation_script(const json::Json& snapshot, std::uint64_t generation);

std::string wallpaper_label(std::uint64_t serial);

// One synchronisation pass; takes the mutation lock for its whole length.
Result<void> sync_windows(Wallpapers& app);
// The window part of a pass: the per-window error texts, or the one error
// that ended it. The caller holds the mutation lock.
Result<std::vector<std::string>> reconcile_windows(Wallpapers& app);
// Pushes the current snapshot into every wallpaper page when one is waiting
// to be published. The caller holds the mutation lock.
Result<void> publish_snapshot(Wallpapers& app);
// Takes one report of the page in the window `label`.
Result<void> receive_report(Wallpapers& app, std::string_view label, const model::SceneReport& report);

}  // namespace korvane::host

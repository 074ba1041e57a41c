#pragma once

// The wallpaper synchronisation's windows, opened on the shell: windows are
// the shell's own, looked up by label on every call, and the desktop layer is
// the platform's, reached through DesktopLayer.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display_info.h"
#include "result.h"
#include "shell/shell.h"
#include "window_sync.h"

namespace korvane::shell {

// The platform's desktop layer over the shell's windows; UI thread only.
class DesktopLayer {
 public:
  virtual ~DesktopLayer() = default;
  virtual Result<std::vector<model::DisplayInfo>> displays() = 0;
  virtual Result<std::string> wallpaper_class() = 0;
  virtual bool healthy(const Window& window) = 0;
  virtual Result<void> attach(const Window& window, const model::DisplayInfo& display) = 0;
  virtual Result<void> reveal(const Window& window) = 0;
  virtual std::optional<std::string> presentation_error(const Window& window) = 0;
  // Whether the window shows on screen. Where a wallpaper window is on screen
  // but drawn unseen until its reveal, the desktop layer knows, not the window.
  virtual Result<bool> is_visible(const Window& window) { return window.is_visible(); }
};

// A wallpaper window: hidden until its first good render is revealed, never
// focused, out of the taskbar, without decorations, and placed over its
// display by the desktop layer's attach rather than at creation.
inline WindowSpec wallpaper_window_spec(const host::WallpaperWindowSpec& wanted) {
  WindowSpec spec;
  spec.label = wanted.label;
  spec.page = host::kWallpaperPage;
  spec.title = host::kWallpaperTitle;
  spec.size = Size{static_cast<int>(std::lround(wanted.width)), static_cast<int>(std::lround(wanted.height))};
  spec.visible = false;
  spec.focused = false;
  spec.focusable = false;
  spec.decorations = false;
  spec.resizable = false;
  spec.skip_taskbar = true;
  spec.init_script = wanted.init_script;
  // A poster changes a few pixels a minute: painting them needs no GPU.
  spec.compositing = WindowSpec::Compositing::never;
  // A new window, made by the next synchronisation pass, shows the current
  // snapshot; the ended page's own would show the one it was created with.
  spec.reload_when_page_ends = false;
  return spec;
}

class HostWallpaperWindows final : public host::WallpaperWindows {
 public:
  HostWallpaperWindows(Shell& shell, DesktopLayer& desktop) : shell_(shell), desktop_(desktop) {}

  Result<void> create(const host::WallpaperWindowSpec& spec) override {
    TRY(shell_.create_window(wallpaper_window_spec(spec)));
    return success();
  }
  bool exists(std::string_view label) override { return shell_.window(label).has_value(); }
  Result<void> destroy(std::string_view label) override {
    if (auto window = shell_.window(label)) return window->destroy();
    return success();
  }
  Result<void> run_script(std::string_view label, const std::string& script) override {
    Window window = TRY(find(label));
    return window.run_script(script);
  }

  Result<std::vector<model::DisplayInfo>> displays() override { return desktop_.displays(); }
  Result<std::string> wallpaper_class() override { return desktop_.wallpaper_class(); }
  bool healthy(std::string_view label) override {
    auto window = shell_.window(label);
    return window && desktop_.healthy(*window);
  }
  bool page_ended(std::string_view label) override {
    auto window = shell_.window(label);
    if (!window) return false;
    Result<bool> ended = window->page_ended();
    return ended.ok() && ended.value();
  }
  Result<void> attach(std::string_view label, const model::DisplayInfo& display) override {
    Window window = TRY(find(label));
    return desktop_.attach(window, display);
  }
  Result<bool> is_visible(std::string_view label) override {
    Window window = TRY(find(label));
    return desktop_.is_visible(window);
  }
  Result<void> reveal(std::string_view label) override {
    Window window = TRY(find(label));
    return desktop_.reveal(window);
  }
  std::optional<std::string> presentation_error(std::string_view label) override {
    auto window = shell_.window(label);
    if (!window) return std::string(host::kWindowDisappeared);
    return desktop_.presentation_error(*window);
  }

 private:
  Result<Window> find(std::string_view label) {
    if (auto window = shell_.window(label)) return *std::move(window);
    return fail(host::kWindowDisappeared);
  }

  Shell& shell_;
  DesktopLayer& desktop_;
};

}  // namespace korvane::shell

#pragma once

// Web-view windows. A Window is a handle that any thread may use: each call
// is carried to the UI thread and waited for. WindowBackend is what a
// backend implements; its methods run on the UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "result.h"

namespace korvane::shell {

class UiExecutor;

struct Size {
  int width = 0;
  int height = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Sizes and positions are logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;   // path under the app origin, e.g. "index.html"
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Rect> position;  // only x and y count; none: centred on its display
  bool visible = false;
  bool focused = true;           // takes the focus when first shown
  bool focusable = true;
  bool decorations = true;
  bool resizable = true;
  bool skip_taskbar = false;
  bool close_hides = false;      // a close request only hides the window
  // The web view slows timers of a hidden page unless told not to.
  bool throttle_when_hidden = true;
  // Whether the web view may composite the page on the GPU. It never does
  // where only a software rasteriser would do it: there compositing cost the
  // poster about ten times the CPU and the control window twice the memory of
  // painting without it, and its rasteriser's worker thread crashed pages.
  enum class Compositing { where_gpu, never };
  Compositing compositing = Compositing::where_gpu;
  // When the page's web process ends (it crashed, or the system ended it),
  // the window loads its page again at once; otherwise it stays empty and
  // page_ended() tells its owner, who replaces it.
  bool reload_when_page_ends = true;
  // Runs before the page's own scripts in every document the window loads.
  std::string init_script;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual const std::string& label() const = 0;
  // False once the native window is gone; every other call then fails.
  virtual bool alive() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> destroy() = 0;
  // Hands a script to the page; scripts given before the page can take them
  // wait, in order, until it can.
  virtual Result<void> run_script(const std::string& script) = 0;
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  // The X11 window id or HWND; 0 where the backend has none.
  virtual Result<std::uintptr_t> native_handle() = 0;
  virtual Result<Rect> geometry() = 0;
  virtual Result<void> set_geometry(const Rect& rect) = 0;
  virtual Result<double> scale_factor() = 0;
  // True from the end of the page's web process until the page loads again
  // (never, for a window that reloads its page by itself).
  virtual bool page_ended() const { return false; }
};

class Window {
 public:
  Window(std::shared_ptr<WindowBackend> backend, std::shared_ptr<UiExecutor> ui);

  const std::string& label() const { return label_; }

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> focus() const;
  Result<bool> is_visible() const;
  Result<void> destroy() const;
  Result<void> run_script(std::string script) const;
  Result<void> set_ignore_cursor_events(bool ignore) const;
  // Meaningful to native calls made on the UI thread.
  Result<std::uintptr_t> native_handle() const;
  Result<Rect> geometry() const;
  Result<void> set_geometry(Rect rect) const;
  Result<double> scale_factor() const;
  Result<bool> page_ended() const;

 private:
  template <class F>
  auto on_ui(F f) const;

  std::string label_;
  std::shared_ptr<WindowBackend> backend_;
  std::shared_ptr<UiExecutor> ui_;
};

}  // namespace korvane::shell

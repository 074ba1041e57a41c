/*
 * Forwards window calls from any thread to the backend on the UI thread. Each public method wraps
 * one backend call in a small function and gives it to on_ui, which checks that the window still
 * exists and returns the answer.
 */
#include "shell/window.h"

#include "shell/ui_executor.h"

namespace korvane::shell {

// label_ is declared before backend_ and so is initialised first, while `backend` has not yet been
// moved from. Reordering the members would break this.
Window::Window(std::shared_ptr<WindowBackend> backend, std::shared_ptr<UiExecutor> ui)
    : label_(backend->label()), backend_(std::move(backend)), ui_(std::move(ui)) {}

template <class F>
auto Window::on_ui(F f) const {
  using Answer = decltype(f(*backend_));
  // The job holds its own reference to the backend. Checking alive inside the job, not before
  // queuing it, catches a window destroyed while the call was waiting.
  return ui_->call([backend = backend_, f = std::move(f)]() -> Answer {
    if (!backend->alive()) return fail("Window " + backend->label() + " no longer exists");
    return f(*backend);
  });
}

Result<void> Window::show() const { return on_ui([](WindowBackend& w) { return w.show(); }); }
Result<void> Window::hide() const { return on_ui([](WindowBackend& w) { return w.hide(); }); }
Result<void> Window::focus() const { return on_ui([](WindowBackend& w) { return w.focus(); }); }
Result<bool> Window::is_visible() const {
  return on_ui([](WindowBackend& w) { return w.is_visible(); });
}
Result<void> Window::destroy() const { return on_ui([](WindowBackend& w) { return w.destroy(); }); }
Result<void> Window::run_script(std::string script) const {
  return on_ui([script = std::move(script)](WindowBackend& w) { return w.run_script(script); });
}
Result<void> Window::set_ignore_cursor_events(bool ignore) const {
  return on_ui([ignore](WindowBackend& w) { return w.set_ignore_cursor_events(ignore); });
}
Result<std::uintptr_t> Window::native_handle() const {
  return on_ui([](WindowBackend& w) { return w.native_handle(); });
}
Result<Rect> Window::geometry() const { return on_ui([](WindowBackend& w) { return w.geometry(); }); }
Result<void> Window::set_geometry(Rect rect) const {
  return on_ui([rect](WindowBackend& w) { return w.set_geometry(rect); });
}
Result<double> Window::scale_factor() const {
  return on_ui([](WindowBackend& w) { return w.scale_factor(); });
}
Result<bool> Window::page_ended() const {
  // The backend gives a plain bool here; the explicit return type makes it a Result, which on_ui
  // needs to report a missing window.
  return on_ui([](WindowBackend& w) -> Result<bool> { return w.page_ended(); });
}

}  // namespace korvane::shell

#include "editor.h"

#include "page_script.h"

#include "connection.h"
#include "json.h"
#include "relay_proxy.h"

namespace korvane::editor {

namespace {

std::string loopback_origin(std::string_view host) {
  return "http://" + std::string(host) + ":" + std::to_string(connection::kDevelopmentPort);
}

}  // namespace

std::string development_origin() { return loopback_origin(connection::kDevelopmentHostName); }
std::string development_address_origin() { return loopback_origin(connection::kDevelopmentAddress); }

std::string default_editor_origin(bool local_allowed, std::optional<std::string_view> relay_origin) {
  if (local_allowed && relay_origin != connection::kServiceApiOrigin) return development_origin();
  return std::string(kSiteOrigin);
}

Result<std::string> editor_url(std::optional<std::string_view> origin, bool local_allowed) {
  const std::string candidate =
      origin ? std::string(*origin) : local_allowed ? development_origin() : std::string(kSiteOrigin);
  // Exact text only: a parser would read "HTTPS://korvane.app" or a default
  // port as the same site, and the browser would then open what the record
  // says, not what was checked.
  const bool accepted = candidate == kSiteOrigin ||
                        (local_allowed && (candidate == development_origin() || candidate == development_address_origin()));
  if (!accepted) return fail(kUnsupportedSite);
  return candidate + std::string(kEditorPath);
}

std::string browser_error_script(std::string_view message) {
  return page_script::window_event("korvane:browser-open-error", json::Json(std::string(message)));
}

std::optional<std::string> connected_origin(const json::Json& record) {
  const json::Json& origin = connection::connected_origin(record);
  if (!origin.is_string()) return std::nullopt;
  return origin.get<std::string>();
}

Result<void> open_in_browser(Application& app) {
  const std::optional<std::string> connected = connected_origin(app.state().inner.lock()->connection);
  const std::string fallback = default_editor_origin(true, connection::relay_origin_setting());
  const std::string address = TRY(editor_url(connected ? *connected : fallback, true));
  if (!app.open_url(address).ok()) return fail(kBrowserOpenFailed);
  return success();
}

void open_from_tray(Application& app) {
  const Result<void> opened = open_in_browser(app);
  if (opened.ok()) return;
  const std::unique_ptr<Window> control = app.control_window();
  if (!control) return;
  // The message matters more than the window's state: a window that cannot
  // be shown or focused still gets it, for when the user brings it up.
  (void)control->show();
  (void)control->focus();
  (void)control->run_script(browser_error_script(opened.error()));
}

}  // namespace korvane::editor

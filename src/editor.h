#pragma once

// Opens the service's web schedule editor in the system's default browser:
// the editor of the website the program is paired with, or of the service's
// own website when nothing is paired. Only the service's website and the
// local development endpoint are trusted with it, so a stored record cannot
// send the user to a look-alike site.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace korvane::editor {

// The service's web site origin.
inline constexpr std::string_view kSiteOrigin = "https://korvane.app";
// The local development endpoint (the service run by hand on this machine),
// in its host-name form, the default, and its loopback-address form.
std::string development_origin();
std::string development_address_origin();

inline constexpr std::string_view kEditorPath = "/editor/";
inline constexpr std::string_view kBrowserOpenErrorEvent = "korvane:browser-open-error";

inline constexpr const char* kUnsupportedSite = "连接的网站不受支持，请从 Korvane 网站重新连接。";
inline constexpr const char* kBrowserOpenFailed = "无法打开浏览器，请在原浏览器访问 Korvane 网站。";

// The origin whose editor opens when nothing is paired: the development
// endpoint when local origins are allowed and the relay origin is not the
// service's API origin (a missing one counts as not), else the site origin.
std::string default_editor_origin(bool local_allowed, std::optional<std::string_view> relay_origin);

// `origin` (without one: the default for `local_allowed` alone) followed by
// the editor's path, when it is the site origin or, local origins being
// allowed, either form of the development endpoint, byte for byte.
Result<std::string> editor_url(std::optional<std::string_view> origin, bool local_allowed);

// The script that dispatches "korvane:browser-open-error" with `message` as
// its detail.
std::string browser_error_script(std::string_view message);

// The connected origin of a stored connection record; none when the record,
// its `connection` or that member's `origin` text is missing.
std::optional<std::string> connected_origin(const json::Json& record);

// A window of the program as the launcher needs it; every call may fail with
// the window system's text.
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> run_script(const std::string& script) = 0;
};

// What the launcher needs of the running program.
class Application {
 public:
  virtual ~Application() = default;
  virtual host::HostState& state() = 0;
  // Hands the address to the system's default handler, naming no browser;
  // success means the request was accepted. The error is the system's text.
  virtual Result<void> open_url(const std::string& url) = 0;
  // The control window; null when there is none.
  virtual std::unique_ptr<Window> control_window() = 0;
};

// Opens the editor of the connected origin, or of the default one when not
// connected. Does not wait for the browser.
Result<void> open_in_browser(Application& app);

// The tray's "edit" item: as open_in_browser, and on failure the control
// window is shown, focused and told the error through the browser-error
// event, since the tray has no page to answer.
void open_from_tray(Application& app);

}  // namespace korvane::editor

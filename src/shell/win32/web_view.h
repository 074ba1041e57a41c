#pragma once

// The web view a Windows shell window hosts. The Windows program binds it to
// the system's web view runtime; that binding needs the runtime's SDK and is
// not part of this build, so nothing here implements it and a window made
// without one shows no page.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "shell/shell.h"

namespace korvane::shell::win32 {

// What a web view is given when its window is made.
struct WebViewSpec {
  HWND parent = nullptr;  // fills the window's client area
  std::string label;
  std::string url;          // the page under the app origin
  std::string init_script;  // runs before the page's own scripts in every document
  bool developer_tools = false;
  bool throttle_when_hidden = true;
  PageServer serve;         // answers every request of the app origin
  // A bridge message of the main frame, with the page's origin as the web
  // view knows it; `reply` hands the answer back to the page.
  std::function<void(const std::string& origin, std::string text, Reply::Sink reply)> on_message;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Hands a script to the page; scripts given before the page can take them
  // wait, in order, until it can.
  virtual Result<void> run_script(const std::string& script) = 0;
  // The parent's client area changed; physical pixels.
  virtual void resize(int width, int height) = 0;
  virtual void set_visible(bool visible) = 0;
};

// Makes the web view of one window, on the UI thread.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(const WebViewSpec& spec)>;

}  // namespace korvane::shell::win32

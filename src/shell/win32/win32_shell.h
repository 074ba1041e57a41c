#pragma once

// The Windows backend of the shell: the message loop with the UI executor on
// a message-only window, top-level windows by label, the single-instance
// guard, per-user URL schemes, the notification-area icon, the URL opener
// and the per-user application data folder. Pages need a web view, which
// the caller supplies through `web_views`; without one the windows show no
// page (see web_view.h).

#include <memory>
#include <string>
#include <vector>

#include "platform/startup/windows.h"
#include "result.h"
#include "shell/shell.h"
#include "shell/win32/web_view.h"

namespace korvane::shell::win32 {

struct Win32Options {
  WebViewFactory web_views;
  // The registry the URL schemes are written to; null: the user's own.
  // Tests give one below a throw-away root.
  std::shared_ptr<startup::windows::Registry> registry;
};

// Builds the shell on the calling thread, which becomes the UI thread. When
// another instance of the same identifier runs, this process's arguments
// and working folder go to it and the answer is no shell: the caller then
// ends with status 0.
Result<std::unique_ptr<Shell>> build(ShellConfig config, ShellHooks hooks, CommandTable commands,
                                     std::vector<std::string> args, Win32Options options = {});

// The process's arguments from its UTF-16 command line, as UTF-8, program
// path first.
std::vector<std::string> process_arguments();

// Only https addresses are handed to the system, so no page or link can
// start a program or open a file.
Result<void> open_https_url(const std::string& url);

}  // namespace korvane::shell::win32

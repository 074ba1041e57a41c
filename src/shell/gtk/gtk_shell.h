#pragma once

// The GTK 3 and WebKitGTK 4.1 backend.

#include <memory>
#include <string>
#include <vector>

#include "result.h"
#include "shell/shell.h"

namespace korvane::shell::gtk {

// Builds the shell on the calling thread, which becomes the UI thread.
// When another instance of the same identifier runs, this process's
// arguments and working folder go to it and the answer is no shell: the
// caller then ends with status 0.
Result<std::unique_ptr<Shell>> build(ShellConfig config, ShellHooks hooks, CommandTable commands,
                                     std::vector<std::string> args);

}  // namespace korvane::shell::gtk

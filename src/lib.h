#pragma once

// The program's set-up: builds the application context, gives the shell its
// configuration, its page server and access check from that context, and
// wires the tray and the second-instance hand-over. src/main.cpp only calls
// run(); the system's implementations are picked in src/backends.cpp.

#include <string>
#include <vector>

namespace korvane::lib {

// Runs the program with its process arguments; answers the exit status.
int run(std::vector<std::string> args);

}  // namespace korvane::lib

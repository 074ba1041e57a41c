// Program entry: a single-instance tray program showing the control window.

#include <string>
#include <vector>

#include "lib.h"

int main(int argc, char** argv) { return korvane::lib::run(std::vector<std::string>(argv, argv + argc)); }

// Plays a second launch of the program: builds the Windows shell with the
// identifier the test names and this process's own arguments. Ends with 0
// once they were handed over, 101 with the reason when that failed, and 3
// when it found no running instance.
#include <cstdio>
#include <cstdlib>

#include "shell/win32/win32_shell.h"

int main() {
  const char* identifier = std::getenv("KORVANE_TEST_IDENTIFIER");
  if (!identifier) return 2;
  korvane::shell::ShellConfig config;
  config.identifier = identifier;
  config.product_name = "Korvane Test";
  auto built = korvane::shell::win32::build(config, {}, {}, korvane::shell::win32::process_arguments());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  return built.value() ? 3 : 0;
}

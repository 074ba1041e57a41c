// Prints the host's built-in sample for a locale as compact JSON, so the page
// tests can hold the host's copy against their own and check it in a browser.
#include <cstdio>
#include <string>

#include "defaults.h"
#include "json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOCALE\n", argv[0]);
    return 2;
  }
  const std::string text = korvane::json::dump_compact(korvane::defaults::snapshot(argv[1]));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

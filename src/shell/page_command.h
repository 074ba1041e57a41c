#pragma once

// A page's command message as the bridge hands it over:
// {"command": name, "args": {named arguments}} and nothing else.

#include <string>
#include <string_view>

#include "json.h"
#include "result.h"

namespace korvane::shell {

struct PageCommand {
  std::string command;
  json::Json args;  // always an object
};

// The message read, or the text the page's call is rejected with.
Result<PageCommand> read_page_command(std::string_view text);

}  // namespace korvane::shell

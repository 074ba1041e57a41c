/*
 * Parses the text strictly, checks its shape, then checks the arguments, and the first failure
 * becomes the error text.
 */
#include "shell/page_command.h"

#include <utility>

namespace korvane::shell {

Result<PageCommand> read_page_command(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail("Invalid command message: " + parsed.error());
  json::Json& message = parsed.value();
  const json::Json& command = json::member(message, "command");
  const json::Json& args = json::member(message, "args");
  // A JSON string is never empty() to the library: the name's own length counts.
  if (!message.is_object() || message.size() != 2 || !command.is_string() ||
      command.get_ref<const std::string&>().empty())
    return fail("Invalid command message: it needs a command name and an argument object");
  // Checked after the name is known to be a string, so this error can quote it.
  if (!args.is_object())
    return fail("Command " + command.get<std::string>() + " takes one object of named arguments");
  // `args` is a const view into `message`, so the move goes through `message` to avoid copying a
  // large tree.
  return PageCommand{command.get<std::string>(), std::move(message["args"])};
}

}  // namespace korvane::shell

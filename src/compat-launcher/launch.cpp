#include "launch.h"

namespace korvane::compat_launcher {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  // Backslashes are literal except in a run that ends at a double quote,
  // where the parser halves them; so such runs are doubled, and the quote
  // itself gets one more to stay literal.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
  quoted += L'"';
  return quoted;
}

std::wstring client_command_line(std::wstring_view client, const std::vector<std::wstring>& arguments) {
  // The program name is read up to the next quote with no escapes, and a
  // Windows path holds no quote, so plain quotes around it are always right.
  std::wstring line = L"\"";
  line += client;
  line += L'"';
  for (const auto& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

std::optional<std::wstring> client_path(std::wstring_view own_path) {
  auto separator = own_path.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) return std::nullopt;
  std::wstring path(own_path.substr(0, separator + 1));
  path += kClientFileName;
  return path;
}

int launch(const System& system) {
  auto own = system.own_path();
  auto client = own ? client_path(*own) : std::nullopt;
  auto arguments = system.arguments();
  bool started = client && arguments && system.start(*client, client_command_line(*client, *arguments));
  if (!started) system.show_error();
  return 0;
}

}  // namespace korvane::compat_launcher

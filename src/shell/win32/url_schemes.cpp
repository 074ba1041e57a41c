/*
 * Registers link schemes by writing three registry values for each one, all naming the same open
 * command. Each write's outcome passes through written, which turns a failure into an error naming
 * the scheme.
 */
#include "shell/win32/url_schemes.h"

#include <variant>

#include "shell/win32/system_text.h"

namespace korvane::shell::win32 {
namespace {

using startup::windows::Done;
using startup::windows::Failure;
using startup::windows::Outcome;

Result<void> written(const Outcome<Done>& outcome, std::string_view scheme) {
  if (const auto* failure = std::get_if<Failure>(&outcome))
    return fail("Could not register the " + std::string(scheme) + " links: " + failure->text);
  return success();
}

}  // namespace

// The system puts the link in place of %1. The quotes keep a program path with spaces together as
// one argument.
std::wstring open_command(std::wstring_view program) {
  return L"\"" + std::wstring(program) + L"\" \"%1\"";
}

Result<void> register_schemes(startup::windows::Registry& registry, std::wstring_view program,
                              std::string_view name, const std::vector<std::string>& schemes) {
  const std::wstring command = open_command(program);
  // Stops at the first failed write; values already written for this or earlier schemes stay in
  // place.
  for (const std::string& scheme : schemes) {
    const std::wstring key = std::wstring(kClassesKey) + L"\\" + wide(scheme);
    TRY(written(registry.write_string(key, L"", L"URL:" + wide(name)), scheme));
    TRY(written(registry.write_string(key, L"URL Protocol", L""), scheme));
    TRY(written(registry.write_string(key + L"\\shell\\open\\command", L"", command), scheme));
  }
  return success();
}

}  // namespace korvane::shell::win32

// The XDG autostart entries read back: any entry text is read without harm,
// and the entry written for a program names exactly that program and the
// login flag, whatever bytes its path holds.

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/xdg_autostart.h"

using namespace korvane;
namespace xdg = korvane::startup::xdg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  (void)xdg::entry_enabled(text);
  (void)xdg::owns_legacy_entry(text);
  if (auto arguments = xdg::exec_arguments(text))
    for (const std::string& argument : *arguments) FUZZ_CHECK(argument.size() <= size);

  // The same bytes as a program's path.
  if (text.empty() || text.find('\0') != std::string_view::npos) return 0;
  const std::filesystem::path program{std::string(text)};
  auto entry = xdg::entry_text(program);
  if (!entry.ok()) return 0;  // not UTF-8 text
  FUZZ_CHECK(xdg::entry_enabled(entry.value()));
  const std::vector<std::string> expected{std::string(text), std::string(startup::kLoginFlag)};
  FUZZ_CHECK(xdg::exec_arguments(entry.value()) == expected);
  FUZZ_CHECK(!xdg::owns_legacy_entry(entry.value()) || text.ends_with("/vantrel-desktop"));
  return 0;
}

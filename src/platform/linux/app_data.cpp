#include "platform/linux/app_data.h"

#include <cstdlib>

#include "path_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

Result<fs::path> xdg_application_data_folder(const std::optional<fs::path>& xdg_data_home,
                                             const std::optional<fs::path>& home, std::string_view identifier) {
  // The base directory rules ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && xdg_data_home->is_absolute()) return *xdg_data_home / path_from_utf8(identifier);
  if (home && home->is_absolute()) return *home / ".local" / "share" / path_from_utf8(identifier);
  return fail("The application data folder cannot be determined: neither XDG_DATA_HOME nor HOME names a folder.");
}

Result<fs::path> xdg_application_data_folder(std::string_view identifier) {
  auto variable = [](const char* name) -> std::optional<fs::path> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return fs::path(value);
  };
  return xdg_application_data_folder(variable("XDG_DATA_HOME"), variable("HOME"), identifier);
}

}  // namespace korvane::platform

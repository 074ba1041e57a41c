/*
 * Picks the configuration folder and appends the identifier. One overload reads the environment
 * and hands the values to the other, which holds the whole rule and so can run on given values. No
 * folder is created or checked for existence.
 */
#include "platform/linux/app_data.h"

#include <cstdlib>

#include "path_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

Result<fs::path> xdg_application_data_folder(const std::optional<fs::path>& xdg_config_home,
                                             const std::optional<fs::path>& home, std::string_view identifier) {
  // The base directory rules ignore a relative (or empty) XDG_CONFIG_HOME.
  if (xdg_config_home && xdg_config_home->is_absolute()) return *xdg_config_home / path_from_utf8(identifier);
  if (home && home->is_absolute()) return *home / ".config" / path_from_utf8(identifier);
  // An empty HOME is reported as unset; a relative one is quoted in display form, since it may not
  // be valid UTF-8.
  const std::string reason = !home || home->empty() ? std::string("HOME is not set")
                                                    : "HOME (" + display_utf8(*home) + ") is not an absolute folder";
  return fail("The application data folder cannot be determined: " + reason +
              " and XDG_CONFIG_HOME names no absolute folder.");
}

Result<fs::path> xdg_application_data_folder(std::string_view identifier) {
  auto variable = [](const char* name) -> std::optional<fs::path> {
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, which must not reach the path constructor.
    if (value == nullptr) return std::nullopt;
    return fs::path(value);
  };
  return xdg_application_data_folder(variable("XDG_CONFIG_HOME"), variable("HOME"), identifier);
}

}  // namespace korvane::platform

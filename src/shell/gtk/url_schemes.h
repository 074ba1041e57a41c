#pragma once

// Deep-link schemes for the current user, the freedesktop way: a desktop
// entry that starts this program with the link, named as the default
// handler of each scheme in the user's mimeapps.list.

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace korvane::shell::gtk {

struct SchemeRegistration {
  std::string desktop_id;        // "<identifier>.desktop"
  std::string name;              // shown by desktops that list handlers
  std::filesystem::path program; // started as: "<program>" "<link>"
  std::vector<std::string> schemes;
  std::filesystem::path data_home;    // $XDG_DATA_HOME
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME
};

Result<void> register_schemes(const SchemeRegistration& registration);

// One argument of an Exec line, quoted as the desktop entry format asks.
std::string exec_quote(const std::string& argument);

}  // namespace korvane::shell::gtk

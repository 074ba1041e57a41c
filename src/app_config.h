#pragma once

// The shell's static configuration: identity, the one window the shell
// creates itself, the pages' security policy and the plug-in settings. It is
// compiled in from config/ and never read from a file at run time.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config_data.h"  // generated: product_name, identifier, app_origin, ...

namespace korvane::config {

enum class BackgroundThrottling { disabled, suspend, throttle };

// A window the shell declares statically. Sizes are logical pixels.
struct ControlWindowSpec {
  std::string label;
  bool create_at_start = true;
  std::string page;  // asset path under the app origin, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centre = false;
  bool prevent_overflow = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  // Web view of the window.
  bool use_https_scheme = false;
  bool incognito = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  BackgroundThrottling background_throttling = BackgroundThrottling::throttle;
  bool javascript = true;
  bool autofill = true;
};

// One directive of the content security policy: its name and its sources.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityConfig {
  std::vector<CspDirective> csp;
  bool freeze_prototype = false;
  bool shell_may_add_hashes = true;
  bool asset_protocol = false;
};

struct BuildConfig {
  std::string page_build_output;  // relative to the configuration folder
  bool static_runtime = false;
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> icons;  // relative to the configuration folder
};

struct StaticConfig {
  std::string product_name;
  std::optional<std::string> main_program_name;
  std::string version;
  std::string identifier;
  std::vector<ControlWindowSpec> windows;  // exactly the control window
  SecurityConfig security;
  bool global_scripting_interface = false;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::json plugins;  // plug-in name -> its settings
  std::vector<std::string> deep_link_schemes;  // in registration order

  const ControlWindowSpec& control_window() const;
};

// The policy text: the directives in order, "; " between them.
std::string policy_text(const std::vector<CspDirective>& csp);

// The policy with extra sources appended to one directive.
std::vector<CspDirective> with_sources(std::vector<CspDirective> csp, std::string_view directive,
                                       const std::vector<std::string>& sources);

// Address of an embedded page under the app origin: page_url("index.html").
std::string page_url(std::string_view page);

// Generated from config/shell.json.
StaticConfig build_static_config();

}  // namespace korvane::config

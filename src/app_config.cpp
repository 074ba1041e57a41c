#include "app_config.h"

namespace korvane::config {

const ControlWindowSpec& StaticConfig::control_window() const {
  for (const ControlWindowSpec& window : windows)
    if (window.label == control_window_label) return window;
  // The generator refuses a configuration without it.
  return windows.front();
}

std::string policy_text(const std::vector<CspDirective>& csp) {
  std::string text;
  for (const CspDirective& directive : csp) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += " " + source;
  }
  return text;
}

std::vector<CspDirective> with_sources(std::vector<CspDirective> csp, std::string_view directive,
                                       const std::vector<std::string>& sources) {
  if (sources.empty()) return csp;
  for (CspDirective& d : csp) {
    if (d.name == directive) {
      d.sources.insert(d.sources.end(), sources.begin(), sources.end());
      return csp;
    }
  }
  // A missing directive falls back to default-src in the browser; keep that
  // meaning instead of narrowing it to the new sources alone.
  CspDirective added{std::string(directive), {}};
  for (const CspDirective& d : csp)
    if (d.name == "default-src") added.sources = d.sources;
  added.sources.insert(added.sources.end(), sources.begin(), sources.end());
  csp.push_back(std::move(added));
  return csp;
}

std::string page_url(std::string_view page) {
  std::string url(app_origin);
  url += '/';
  url += page;
  return url;
}

}  // namespace korvane::config

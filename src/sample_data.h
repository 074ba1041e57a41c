#pragma once

// The built-in sample's pieces as JSON texts, generated at build time from
// pages/shared/sample/ (see cmake/generate_sample.cmake), the same files the
// pages build their copy from.

#include <string_view>

namespace korvane::defaults::sample_data {

extern const std::string_view app_version;        // the program's own version
extern const std::string_view template_text;      // the sample Snapshot, Chinese, gradient background
extern const std::string_view english_copy_text;  // {title, sideQuote, tasks: {id: title}}
extern const std::string_view background_text;    // the BackgroundAsset with its data URL

}  // namespace korvane::defaults::sample_data

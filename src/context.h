#pragma once

// The application context: everything the shell needs before it can start,
// gathered once per process from constants of the program and read-only
// afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access.h"
#include "app_config.h"
#include "page_assets.h"
#include "result.h"

namespace korvane {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // Strict "MAJOR.MINOR.PATCH[-pre][+build]": no leading zeros, no blanks.
  static Result<SemanticVersion> parse(std::string_view text);
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string module_name;
};

// An image for a window: RGBA rows, top row first.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ApplicationContext {
  config::StaticConfig config;
  // Set to the configuration folder of the machine that built the program;
  // kept for development builds, read by nothing.
  std::optional<std::string> config_dir;
  assets::PageAssetTable assets;
  std::optional<WindowIcon> default_window_icon;
  PackageIdentity package;
  access::AccessCheck access;
};

// The body of ContextBuildThread: builds the context from the program's
// constants around the given assets. Throws on a fatal fault (a version text
// that does not parse, an access list that does not resolve).
ApplicationContext build_application_context(assets::PageAssetTable assets);

// The program's icon at the system's large-icon size, from its icon resource;
// an error text when it cannot be loaded. Windows reads the icon resource
// (platform/win32/program_icon.cpp); elsewhere it is compiled in with the
// static configuration.
Result<WindowIcon> load_program_icon();

namespace run {

using ContextBody = std::function<ApplicationContext(assets::PageAssetTable)>;

// Builds the application context on ContextBuildThread and
// waits for it. Does not return when the thread cannot be started or the
// build fails: the reason goes to standard error and the process exits with
// status 101.
ApplicationContext inner(assets::PageAssetTable assets);

// The same with another body; lets tests force a failing build.
ApplicationContext inner(assets::PageAssetTable assets, ContextBody body);

}  // namespace run

// Runs `body` on a new thread with the given name and stack size and waits for
// it to end. Fails, with the system's error text, only when the thread cannot
// be started. Bound to the system's threads by src/backends.cpp.
Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

// The start-up thread the context is built on. Its body is
// build_application_context, whose frame is larger than the main thread's
// stack allows for comfortably.
struct ContextBuildThread {
  static constexpr const char* name = "context-build";
  static constexpr std::size_t stack_bytes = 8 * 1024 * 1024;
};

inline constexpr int context_failure_status = 101;

}  // namespace korvane

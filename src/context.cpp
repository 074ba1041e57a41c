/*
 * Parses version texts, assembles the `ApplicationContext` and runs that assembly on a thread of
 * its own while the caller waits. `run::inner` hands the assets to the body; the context or the
 * failure text comes back in local variables that the caller reads only after `run_on_thread` has
 * returned. The body reports a fatal fault by throwing, which `inner` turns into a message and a
 * process exit. An icon that cannot be loaded costs only a warning.
 */
#include "context.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace korvane {

namespace {

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros
// when `numeric_rule` is set (pre-release), any form for build metadata.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  std::size_t start = 0;
  for (;;) {
    // The last part has no dot after it, so its end is clamped to the text's length, which also
    // ends the loop. A trailing dot, as in "rc.", leaves an empty last part and is refused.
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // Under the rule "01" is refused, while "0" and "0a" pass.
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

Result<std::uint64_t> version_number(std::string_view part, std::string_view whole) {
  const auto bad = [&] { return fail("Invalid version text \"" + std::string(whole) + "\""); };
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the conversion
  // below cannot overflow.
  if (!is_digits(part) || (part.size() > 1 && part[0] == '0') || part.size() > 19) return bad();
  return std::strtoull(std::string(part).c_str(), nullptr, 10);
}

void write_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const auto bad = [&] { return fail("Invalid version text \"" + std::string(text) + "\""); };
  SemanticVersion version;
  std::string_view core = text;
  // The build part is cut off first because it may itself contain a hyphen: in "1.2.3+a-b" a
  // search for the hyphen first would take "b" as the pre-release. "1.2.3-rc.1+a-b" gives build
  // "a-b", pre-release "rc.1" and core "1.2.3".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return bad();
    core = core.substr(0, dash);
  }
  const std::size_t first = core.find('.');
  const std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return bad();
  version.major = TRY(version_number(core.substr(0, first), text));
  version.minor = TRY(version_number(core.substr(first + 1, second - first - 1), text));
  version.patch = TRY(version_number(core.substr(second + 1), text));
  return version;
}

ApplicationContext build_application_context(assets::PageAssetTable assets) {
  config::StaticConfig static_config = config::build_static_config();
  assets.setup();

  std::optional<WindowIcon> icon;
  if (Result<WindowIcon> loaded = load_program_icon(); loaded.ok())
    icon = std::move(loaded).value();
  else
    write_line("Warning: no default window icon: " + loaded.error());

  Result<SemanticVersion> version = SemanticVersion::parse(static_config.version);
  if (!version.ok()) throw std::runtime_error(version.error());
  // The product name is copied here, before `static_config` is moved into the context below.
  PackageIdentity package{static_config.product_name, std::move(version).value(),
                          std::string(config::package_authors), std::string(config::package_description),
                          std::string(config::package_module_name)};

  Result<access::AccessCheck> access = access::compiled_access_check();
  if (!access.ok()) throw std::runtime_error(access.error());

  ApplicationContext context{std::move(static_config), std::nullopt, std::move(assets), std::move(icon),
                             std::move(package), std::move(access).value()};
  context.config_dir = std::string(config::build_config_dir);
  return context;
}

namespace run {

ApplicationContext inner(assets::PageAssetTable assets) { return inner(std::move(assets), build_application_context); }

ApplicationContext inner(assets::PageAssetTable assets, ContextBody body) {
  std::optional<ApplicationContext> built;
  std::string failure;
  const Result<void> started = run_on_thread(ContextBuildThread::name, ContextBuildThread::stack_bytes, [&] {
    // Nothing may be thrown out of the thread's body, so each exception ends here and only its
    // text crosses to the waiting thread.
    try {
      built.emplace(body(std::move(assets)));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!started.ok()) {
    write_line("unable to create thread with 8MiB stack: " + started.error());
    std::exit(context_failure_status);
  }
  // The test is on `built`, not on `failure`, because an exception's text may be empty.
  if (!built) {
    if (!failure.empty()) write_line(failure);
    write_line("The generated application context failed during creation");
    std::exit(context_failure_status);
  }
  return std::move(*built);
}

}  // namespace run

}  // namespace korvane

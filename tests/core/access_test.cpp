// Who may call what: the compiled-in list, and the resolver on a small
// catalogue that does offer shell operations.
#include <gtest/gtest.h>

#include "access.h"
#include "app_config.h"

namespace korvane::access {
namespace {

// Kept as a std::string so that a case can build variants with +, such as own + "/index.html".
const std::string own(config::app_origin);

// The program's check: the compiled-in list, the web view labelled as its window.
bool allows(std::string_view window_label, std::string_view origin, std::string_view command) {
  // Static, so the list is resolved on the first call and the same check answers every later one.
  // A resolve error gets its readable report from ResolvesWithTheControlWindowCapability.
  static const AccessCheck check = compiled_access_check().value();
  return check.decide(command, {window_label, window_label, origin}).allowed();
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The origin is a std::string because several rows join it at run time; the other texts are
// literals.
struct Call {
  const char* window;
  std::string origin;
  const char* command;
  bool allowed;
};

// The allowed rows show that a path after the origin and a different letter case still count as
// the own origin. The refused ones include near misses: a longer host that starts with the own
// origin, which a prefix comparison would let through, user info before the host, and an empty
// origin.
TEST(CompiledAccessList, OwnCommandsOnlyFromTheOwnOriginAndNoShellOperations) {
  const Call calls[] = {
      {"control", own, "apply_snapshot", true},
      {"wallpaper-1", own, "wallpaper_report", true},
      {"wallpaper-1", own, "language_read", true},
      {"control", own + "/index.html", "desktop_status", true},
      {"control", upper(own), "desktop_status", true},
      // Another origin, in any window, calls nothing.
      {"control", "https://evil.example", "apply_snapshot", false},
      {"control", "https://evil.example", "window:inner_size", false},
      {"control", own + ".evil.example", "apply_snapshot", false},
      {"control", std::string(config::app_scheme) + "://user@" + std::string(config::app_host), "apply_snapshot", false},
      {"control", "http://localhost", "apply_snapshot", false},
      {"control", "", "apply_snapshot", false},
      // The pages call no shell operation, so none is offered to any window.
      {"control", own, "window:inner_size", false},
      {"wallpaper-1", own, "window:inner_size", false},
      {"control", own, "opener:open_url", false},
  };
  for (const Call& call : calls) {
    // Names the row in a failure, which would otherwise show only two booleans.
    SCOPED_TRACE(std::string(call.window) + " " + call.origin + " " + call.command);
    EXPECT_EQ(allows(call.window, call.origin, call.command), call.allowed);
  }
}

// The capability exists and names the control window, yet the resolved list is empty, which fits
// the refusal of window:inner_size and opener:open_url above.
TEST(CompiledAccessList, ResolvesWithTheControlWindowCapability) {
  Result<AccessCheck> check = compiled_access_check();
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check.value().list().empty());
  const auto capabilities = compiled_capabilities();
  // Must stop the test on a wrong count, since the lines below index element 0.
  ASSERT_EQ(capabilities.size(), 1u);
  EXPECT_EQ(capabilities[0].identifier, "control-window");
  EXPECT_TRUE(capabilities[0].local);
  EXPECT_EQ(capabilities[0].windows, std::vector<std::string>{"control"});
}

// A shell that offers window operations: the control window gets its module's
// standard set through the core set, nothing else.
AccessCheck fixture_check(std::vector<std::string> extra_permissions = {}) {
  // Each module maps to its operations and then to what its default set contains. "core:default"
  // leads to "window:default", and that to allow-inner-size and allow-close. set_size is offered
  // but in no default set, and nothing here grants the opener module, so both give refusals to
  // test.
  PermissionCatalogue catalogue = {
      {"core", {{}, {"window:default"}}},
      {"window", {{"inner_size", "set_size", "close"}, {"allow-inner-size", "allow-close"}}},
      {"opener", {{"open_url"}, {"allow-open-url"}}},
  };
  std::vector<std::string> permissions = {"core:default"};
  permissions.insert(permissions.end(), extra_permissions.begin(), extra_permissions.end());
  Result<AccessCheck> check =
      AccessCheck::resolve(catalogue, {{"control-window", true, "", {"control"}, {}, permissions}});
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns an AccessCheck.
  EXPECT_TRUE(check.ok()) << check.error();
  return std::move(check).value();
}

TEST(AccessResolution, GrantsByWindowLabelAndOrigin) {
  // The core set already grants close, so adding the deny shows that a deny wins over an allow for
  // the same operation.
  const AccessCheck check = fixture_check({"window:deny-close"});
  struct Case {
    const char* window;
    std::string origin;
    const char* command;
    Decision::Kind kind;
    // Text that a refusal must contain. An empty string is found in any text, so such a row checks
    // only the kind and the command name; rows that are not refused ignore it.
    const char* refusal_mentions;
  };
  using K = Decision::Kind;
  // Own commands pass from wallpaper-1 although the capability names only control, so they depend
  // on the origin and not on the window list. Shell operations need both. "Control", "control-2"
  // and "xcontrol" each differ slightly from the granted label and must fail. The opener refusal
  // names two permissions because its default set also holds allow-open-url.
  const Case cases[] = {
      {"control", own, "window:inner_size", K::shell_command, ""},
      {"control", own, "apply_snapshot", K::own_command, ""},
      {"wallpaper-1", own, "apply_snapshot", K::own_command, ""},
      {"control", own, "window:set_size", K::refused, "window:allow-set-size"},
      {"control", own, "window:close", K::refused, "window:deny-close"},
      {"control", own, "opener:open_url", K::refused, "opener:allow-open-url, opener:default"},
      {"control", own, "tray:new", K::refused, "no module \"tray\""},
      {"control", own, "window:fly", K::refused, "no operation \"fly\""},
      {"wallpaper-1", own, "window:inner_size", K::refused, "window \"wallpaper-1\""},
      {"Control", own, "window:inner_size", K::refused, "windows [control]"},
      {"control-2", own, "window:inner_size", K::refused, "control-window (window:allow-inner-size)"},
      {"xcontrol", own, "window:inner_size", K::refused, ""},
      {"control", "https://evil.example", "window:inner_size", K::refused, "origin \"https://evil.example\""},
      {"control", "https://evil.example", "apply_snapshot", K::refused, "app's own origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.origin + " " + c.command);
    const Decision decision = check.decide(c.command, {c.window, c.window, c.origin});
    EXPECT_EQ(decision.kind, c.kind) << decision.refusal;
    if (c.kind == K::refused) {
      // Whatever the reason, a refusal has to name the command that was called.
      EXPECT_NE(decision.refusal.find(c.command), std::string::npos) << decision.refusal;
      EXPECT_NE(decision.refusal.find(c.refusal_mentions), std::string::npos) << decision.refusal;
    }
    if (c.kind == K::shell_command) {
      // One grant exactly, reported as the expanded window:allow-inner-size and not as the
      // "core:default" that was declared.
      ASSERT_EQ(decision.grants.size(), 1u);
      EXPECT_EQ(decision.grants[0]->capability, "control-window");
      EXPECT_EQ(decision.grants[0]->permission, "window:allow-inner-size");
    }
  }
}

// Resolving must fail as a whole on one bad entry. The first three rows have a valid window and a
// bad permission: an unknown operation, an unknown module, and a name without a module prefix. The
// last two have no permissions, so only the window pattern can cause the error.
TEST(AccessResolution, RefusesBadDeclarations) {
  const PermissionCatalogue catalogue = {{"window", {{"inner_size"}, {}}}};
  const struct {
    Capability capability;
    const char* message;
  } cases[] = {
      {{"c", true, "", {"control"}, {}, {"window:allow-resize"}}, "not in the catalogue"},
      {{"c", true, "", {"control"}, {}, {"tray:default"}}, "unknown module"},
      {{"c", true, "", {"control"}, {}, {"default"}}, "names no module"},
      {{"c", true, "", {"[ctl]"}, {}, {}}, "character class"},
      {{"c", true, "", {""}, {}, {}}, "must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Result<AccessCheck> check = AccessCheck::resolve(catalogue, {c.capability});
    ASSERT_FALSE(check.ok());
    EXPECT_NE(check.error().find(c.message), std::string::npos) << check.error();
  }
}

// '*' stands for a run of characters and '?' for exactly one, so "wallpaper-?" takes "wallpaper-1"
// but not "wallpaper-12". In "a*b*c" against "aXbYbZc" a star has to run past one of the two b's;
// without the final c the same label fails, as the pattern must reach the end.
TEST(WindowPattern, MatchesTheWholeLabelCaseSensitively) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"control", "control", true},     {"control", "Control", false},   {"control", "control ", false},
      {"control", "my-control", false}, {"wallpaper-*", "wallpaper-12", true},
      {"wallpaper-*", "wallpaper", false}, {"wallpaper-?", "wallpaper-1", true},
      {"wallpaper-?", "wallpaper-12", false}, {"*-1", "wallpaper-1", true}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    Result<Pattern> pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok());
    EXPECT_EQ(pattern.value().matches(c.label), c.matches);
  }
}

}  // namespace
}  // namespace korvane::access

/*
 * Checks how the program picks, validates and opens the address of its web editor, and how a
 * failure to open it reaches the control page. The first tests call the pure functions with tables
 * of origins and compare exact strings. The later ones run the launcher against a fake program
 * whose host state holds the connection record: the origin is read from there, turned into an
 * address and handed to a recording opener. When that fails on the tray path, the error goes on to
 * a fake control window as a script. Each case builds its own fake program, so nothing recorded
 * carries over to the next.
 */
#include "editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "relay_proxy.h"
#include "support/scratch_folder.h"

using namespace korvane;
using namespace korvane::editor;
using korvane::testing::ScratchFolder;

namespace {

// Both spellings are needed because origins are matched as text: the host name and the numeric
// address reach the same port but are accepted as two separate strings.
constexpr const char* kDevHostName = "http://localhost:8787";
constexpr const char* kDevAddress = "http://127.0.0.1:8787";

TEST(EditorOrigins, TheDevelopmentEndpointHasBothLoopbackForms) {
  EXPECT_EQ(development_origin(), kDevHostName);
  EXPECT_EQ(development_address_origin(), kDevAddress);
}

// Which website's editor opens when nothing is paired follows the relay the
// program was built for: a build for the service opens the service's site.
TEST(EditorOrigins, TheDefaultFollowsTheRelayOrigin) {
  struct Case {
    bool local_allowed;
    std::optional<std::string_view> relay;
    std::string expected;
  };
  // The relay counts as the service only on an exact match. With local use allowed, a trailing
  // slash or an upper-case scheme is enough to fall back to the development host. With local use
  // refused, the site is the answer even when the relay is a localhost address.
  const std::vector<Case> cases = {
      {true, connection::kServiceApiOrigin, "https://korvane.app"},
      {true, std::nullopt, kDevHostName},
      {true, "http://localhost:8787", kDevHostName},
      {true, "https://api.korvane.app/", kDevHostName},
      {true, "HTTPS://api.korvane.app", kDevHostName},
      {false, std::nullopt, "https://korvane.app"},
      {false, "http://localhost:8787", "https://korvane.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relay.value_or("(none)")) + (c.local_allowed ? " local" : ""));
    EXPECT_EQ(default_editor_origin(c.local_allowed, c.relay), c.expected);
  }
}

struct UrlCase {
  // Becomes the suffix of the generated test name, so it must be unique in the list and hold only
  // letters, digits or underscores.
  const char* name;
  // None asks for the default editor, which differs from an empty string: that is an origin like
  // any other and is refused.
  std::optional<std::string> origin;
  bool local_allowed;
  std::optional<std::string> expected;  // none: refused
};

class EditorUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(EditorUrl, OnlyTheSiteAndTheDevelopmentEndpointAreAccepted) {
  const UrlCase& c = GetParam();
  const Result<std::string> url =
      c.origin ? editor_url(std::string_view(*c.origin), c.local_allowed) : editor_url(std::nullopt, c.local_allowed);
  if (c.expected) {
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url.value(), *c.expected);
  } else {
    ASSERT_FALSE(url.ok()) << url.value();
    EXPECT_EQ(url.error(), kUnsupportedSite);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Origins, EditorUrl,
    ::testing::Values(
        UrlCase{"Site", "https://korvane.app", false, "https://korvane.app/editor/"},
        UrlCase{"SiteLocalAllowed", "https://korvane.app", true, "https://korvane.app/editor/"},
        UrlCase{"DevHostName", kDevHostName, true, "http://localhost:8787/editor/"},
        UrlCase{"DevAddress", kDevAddress, true, "http://127.0.0.1:8787/editor/"},
        UrlCase{"NoOriginLocal", std::nullopt, true, "http://localhost:8787/editor/"},
        UrlCase{"NoOriginRelease", std::nullopt, false, "https://korvane.app/editor/"},
        UrlCase{"DevRefusedWithoutLocal", kDevHostName, false, std::nullopt},
        UrlCase{"DevAddressRefusedWithoutLocal", kDevAddress, false, std::nullopt},
        UrlCase{"TrailingSlash", "https://korvane.app/", true, std::nullopt},
        UrlCase{"TrailingPath", "https://korvane.app/editor", true, std::nullopt},
        UrlCase{"PlainHttp", "http://korvane.app", true, std::nullopt},
        UrlCase{"UpperCase", "https://Korvane.app", true, std::nullopt},
        UrlCase{"UpperCaseScheme", "HTTPS://korvane.app", true, std::nullopt},
        UrlCase{"DefaultPortWritten", "https://korvane.app:443", true, std::nullopt},
        UrlCase{"OtherPort", "https://korvane.app:8443", true, std::nullopt},
        UrlCase{"Subdomain", "https://evil.korvane.app", true, std::nullopt},
        UrlCase{"ApiOrigin", "https://api.korvane.app", true, std::nullopt},
        UrlCase{"LookAlikeSuffix", "https://korvane.app.evil.example", true, std::nullopt},
        UrlCase{"LookAlikePrefix", "https://evilkorvane.app", true, std::nullopt},
        UrlCase{"UserInfo", "https://korvane.app@evil.example", true, std::nullopt},
        UrlCase{"UserInfoBefore", "https://user@korvane.app", true, std::nullopt},
        UrlCase{"TrailingDot", "https://korvane.app.", true, std::nullopt},
        UrlCase{"DevOtherPort", "http://localhost:8788", true, std::nullopt},
        UrlCase{"DevNoPort", "http://localhost", true, std::nullopt},
        UrlCase{"DevHttps", "https://localhost:8787", true, std::nullopt},
        UrlCase{"DevTrailingSlash", "http://localhost:8787/", true, std::nullopt},
        UrlCase{"DevIpv6", "http://[::1]:8787", true, std::nullopt},
        UrlCase{"DevUpperCase", "http://LOCALHOST:8787", true, std::nullopt},
        UrlCase{"Empty", "", true, std::nullopt},
        UrlCase{"Script", "javascript:alert(1)", true, std::nullopt}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// The detail must reach the page as the very text, whatever it holds: the
// script is evaluated as JavaScript, so a quote or a line break in the text
// must not end the string literal.
TEST(BrowserErrorScript, CarriesTheTextAsOneJsonString) {
  const std::string prefix = "window.dispatchEvent(new CustomEvent('korvane:browser-open-error',{detail:";
  // Closes, in order, the detail object, the CustomEvent call and the dispatchEvent call.
  const std::string suffix = "}));";
  // The third text would close the literal and both calls if it were pasted in raw, and the fourth
  // mixes a backslash with single quotes, which JSON leaves unescaped.
  const std::vector<std::string> messages = {
      kBrowserOpenFailed, kUnsupportedSite, "\"}));alert(1);//", "it's\\ 'quoted'", "line\nbreak\r\u2028", "</script>"};
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    const std::string script = browser_error_script(message);
    // Has to stop the test on failure: a script that starts with the prefix is longer than the
    // suffix, so the unsigned subtractions below can't wrap around.
    ASSERT_EQ(script.substr(0, prefix.size()), prefix);
    ASSERT_EQ(script.substr(script.size() - suffix.size()), suffix);
    const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // A raw line break would end a JavaScript string literal early, so it may appear only in
    // escaped form.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find('\r'), std::string::npos);
    auto parsed = json::parse_strict(literal);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed.value().is_string());
    // The round trip shows that escaping neither lost nor altered a character.
    EXPECT_EQ(parsed.value().get<std::string>(), message);
  }
  EXPECT_EQ(browser_error_script("x"), prefix + "\"x\"" + suffix);
}

// The program as the launcher sees it: a host state holding a connection
// record, an opener that records or refuses, and an optional control window.
class FakeWindow final : public Window {
 public:
  // Kept outside the window because the launcher receives the window as a unique_ptr and may
  // destroy it before the test looks at the results.
  struct Log {
    int shown = 0;
    int focused = 0;
    std::vector<std::string> scripts;
    bool fail_show = false;
    bool fail_focus = false;
  };
  explicit FakeWindow(Log& log) : log_(log) {}
  Result<void> show() override {
    // Counted before the failure check, so the number means attempts, not successes; focus() does
    // the same.
    ++log_.shown;
    if (log_.fail_show) return fail("no display");
    return success();
  }
  Result<void> focus() override {
    ++log_.focused;
    if (log_.fail_focus) return fail("no focus");
    return success();
  }
  Result<void> run_script(const std::string& script) override {
    log_.scripts.push_back(script);
    return success();
  }

 private:
  // Borrowed, so the log must outlive the window; FakeProgram keeps it as a member.
  Log& log_;
};

class FakeProgram final : public Application {
 public:
  FakeProgram() : host(folder.path()) {}
  // Takes a JSON value instead of a string so that tests can also store an origin of the wrong
  // type, such as 5 or null.
  void connect(json::Json origin) {
    host.inner.lock()->connection = json::Json{{"connection", {{"id", "c1"}, {"origin", std::move(origin)}}}};
  }
  host::HostState& state() override { return host; }
  Result<void> open_url(const std::string& url) override {
    // Recorded before the refusal, so a test can tell an opener that failed from one that was
    // never called.
    requested.push_back(url);
    if (opener_fails) return fail("gio: no handler");
    return success();
  }
  std::unique_ptr<Window> control_window() override {
    if (!has_control) return nullptr;
    return std::make_unique<FakeWindow>(window);
  }

  // Must stay declared before host: members are built in this order, and host's constructor needs
  // the folder's path. Destruction runs in reverse, so the folder also outlasts the host.
  ScratchFolder folder;
  host::HostState host;
  std::vector<std::string> requested;
  bool opener_fails = false;
  bool has_control = true;
  FakeWindow::Log window;
};

// Worked out from the relay setting of the current build instead of a fixed string, so the
// expectation follows whichever relay the tests are built with.
std::string default_editor() {
  return default_editor_origin(true, connection::relay_origin_setting()) + "/editor/";
}

TEST(OpenInBrowser, OpensTheEditorOfTheConnectedOrigin) {
  struct Case {
    const char* name;
    // None leaves the host state untouched, while a JSON null is stored as the origin of an
    // otherwise complete record.
    std::optional<json::Json> record;  // none: nothing stored
    std::string expected;
  };
  // An origin that isn't a string counts as absent and opens the default editor, unlike an
  // unsupported string, which is an error.
  const std::vector<Case> cases = {
      {"not paired", std::nullopt, default_editor()},
      {"service site", json::Json("https://korvane.app"), "https://korvane.app/editor/"},
      {"dev host name", json::Json(kDevHostName), "http://localhost:8787/editor/"},
      {"dev address", json::Json(kDevAddress), "http://127.0.0.1:8787/editor/"},
      {"origin a number", json::Json(5), default_editor()},
      {"origin null", json::Json(nullptr), default_editor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgram program;
    if (c.record) program.connect(*c.record);
    const Result<void> opened = open_in_browser(program);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(program.requested, std::vector<std::string>{c.expected});
  }
}

TEST(OpenInBrowser, ARecordWithoutAConnectionCountsAsNotConnected) {
  // The second record holds a supported site, but directly under "connection" instead of in an
  // "origin" field, so it isn't used as the origin.
  for (const json::Json& record : {json::Json::object(), json::Json{{"connection", "https://korvane.app"}},
                                   json::Json{{"connection", json::Json::object()}}, json::Json::array()}) {
    SCOPED_TRACE(json::dump_compact(record));
    FakeProgram program;
    // Written directly because connect() can only build a complete record.
    program.host.inner.lock()->connection = record;
    ASSERT_TRUE(open_in_browser(program).ok());
    EXPECT_EQ(program.requested, std::vector<std::string>{default_editor()});
  }
}

TEST(OpenInBrowser, AnUnsupportedSiteOpensNothing) {
  for (const char* origin : {"https://korvane.app/", "https://evil.example", "http://korvane.app"}) {
    SCOPED_TRACE(origin);
    FakeProgram program;
    program.connect(json::Json(origin));
    const Result<void> opened = open_in_browser(program);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), kUnsupportedSite);
    // The refusal has to come before the opener is called, not after.
    EXPECT_TRUE(program.requested.empty());
  }
}

TEST(OpenInBrowser, AFailingOpenerAnswersItsOwnMessage) {
  FakeProgram program;
  program.opener_fails = true;
  const Result<void> opened = open_in_browser(program);
  ASSERT_FALSE(opened.ok());
  // The opener's own text, "gio: no handler", is replaced by the fixed message.
  EXPECT_EQ(opened.error(), kBrowserOpenFailed);
}

TEST(OpenFromTray, SuccessLeavesTheControlWindowAlone) {
  FakeProgram program;
  open_from_tray(program);
  EXPECT_EQ(program.requested.size(), 1u);
  EXPECT_EQ(program.window.shown, 0);
  EXPECT_EQ(program.window.focused, 0);
  EXPECT_TRUE(program.window.scripts.empty());
}

TEST(OpenFromTray, AFailureReachesTheControlPageAsTheEvent) {
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    bool opener_fails;
    bool fail_show;
    bool fail_focus;
    const char* message;
  };
  // In the second row the opener would succeed, so the error can only come from the site check. In
  // the third, show and focus both fail as well, yet the script must still be sent.
  const std::vector<Case> cases = {
      {"opener fails", std::nullopt, true, false, false, kBrowserOpenFailed},
      {"unsupported site", "https://korvane.app.evil.example", false, false, false, kUnsupportedSite},
      {"window cannot be shown", std::nullopt, true, true, true, kBrowserOpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgram program;
    if (c.origin) program.connect(json::Json(*c.origin));
    program.opener_fails = c.opener_fails;
    program.window.fail_show = c.fail_show;
    program.window.fail_focus = c.fail_focus;
    open_from_tray(program);
    EXPECT_EQ(program.window.shown, 1);
    // Focus is attempted even after show has failed, and neither is retried.
    EXPECT_EQ(program.window.focused, 1);
    EXPECT_EQ(program.window.scripts, std::vector<std::string>{browser_error_script(c.message)});
  }
}

TEST(OpenFromTray, WithoutAControlWindowTheErrorIsDropped) {
  FakeProgram program;
  program.opener_fails = true;
  program.has_control = false;
  open_from_tray(program);  // must neither throw nor crash
  // One request proves that the opener was reached and refused, so the error path really ran with
  // a null window.
  EXPECT_EQ(program.requested.size(), 1u);
}

}  // namespace

// Page commands and window rules through the shell, on the fake backend.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"
#include "shell/shell.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::testing;
using json::Json;

constexpr const char* kOrigin = "korvane://localhost";

// Supplies one command for each way an answer can come about. The "secret" handler keeps a pointer
// to the fixture, so the fixture must outlive the shell that holds its command table; the test
// declares it first for that reason.
struct Fixture {
  // Atomic because the handler need not run on the thread that reads the count.
  std::atomic<int> secret_runs{0};

  CommandTable commands() {
    CommandTable table;
    // Echoes what the shell passed in, which shows whether the window and origin came from the
    // native side or from the page's own arguments.
    table.add("whoami", [](const CommandCall& call) -> CommandOutcome {
      return Json{{"window", call.window}, {"origin", call.origin}, {"args", call.args}};
    });
    table.add("secret", [this](const CommandCall&) -> CommandOutcome {
      ++secret_runs;
      return Json("granted");
    });
    // The exception must not escape the shell; the caller gets its text as "Command boom failed:
    // it broke".
    table.add("boom", [](const CommandCall&) -> CommandOutcome { throw std::runtime_error("it broke"); });
    // The handler returns at once and the answer follows from another thread. `n` is read
    // beforehand, since `call` is a reference that the thread may outlive, while the thread keeps
    // its own copy of the reply. With n = 21 the answer is 42; a missing n counts as 0.
    table.add_deferred("later", [](const CommandCall& call, Reply reply) {
      std::thread([reply, n = call.args.value("n", 0)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply.resolve(n * 2);
        reply.resolve(-1);  // only the first answer counts
      }).detach();
    });
    // Lets go of the reply without using it. The caller must then get an error, or it would wait
    // for ever.
    table.add_deferred("forgotten", [](const CommandCall&, Reply) {});
    return table;
  }

  ShellConfig config() {
    ShellConfig config = config_named("test");
    // Each command is open to every window except "secret", which needs the label "control" letter
    // for letter; "Control" is refused.
    config.allows = [](std::string_view label, std::string_view, std::string_view command) {
      return command != "secret" || label == "control";
    };
    return config;
  }
};

// One message and its expected outcome. With a value set the call must succeed with exactly that
// value; with none it must fail with a text that begins with `error`. secret_runs tells a refusal
// before the handler ran from one after it.
struct CallCase {
  const char* name;
  std::string window;
  std::string origin;
  std::string message;  // raw text the page's bridge sends
  std::optional<Json> value;
  std::string error;
  int secret_runs;
};

class PageCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(PageCalls, AnswerOneValueOrOneErrorText) {
  const CallCase& c = GetParam();
  Fixture fixture;
  fake::FakeShell fake(fixture.config(), {}, fixture.commands());
  fake.start();
  // The message goes in as raw text, so parsing is tested too. get() blocks until the answer is
  // there, which the deferred cases need.
  auto outcome = fake.send_message(c.window, c.origin, c.message).get();
  if (c.value) {
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), *c.value);
  } else {
    ASSERT_FALSE(outcome.ok()) << outcome.value();
    // Only the beginning is compared, because some texts end in a detail the test does not fix:
    // "not_json" expects just "Invalid command message: " and leaves the rest open. The full text
    // is printed on a mismatch.
    EXPECT_EQ(outcome.error().substr(0, c.error.size()), c.error) << outcome.error();
  }
  EXPECT_EQ(fixture.secret_runs, c.secret_runs);
}

// Several cases pin down which check wins. "control" may run "secret", yet from another origin it
// gets the origin error, so a grant does not make up for a foreign page. Names are matched with
// their case, so "Whoami" is not found. An additional member beside "command" and "args" makes the
// whole message invalid. Test names may hold only letters, digits and underscores, hence the style
// of the case names.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCalls,
    ::testing::Values(
        // The page cannot name its caller: the native side's label and origin win.
        CallCase{"identity_from_native_side", "wallpaper-3", kOrigin,
                 R"({"command":"whoami","args":{"window":"control"}})",
                 Json{{"window", "wallpaper-3"}, {"origin", kOrigin}, {"args", {{"window", "control"}}}}, "", 0},
        CallCase{"granted_window", "control", kOrigin, R"({"command":"secret","args":{}})", Json("granted"), "", 1},
        CallCase{"window_not_granted", "wallpaper-1", kOrigin, R"({"command":"secret","args":{}})", std::nullopt,
                 "Command secret is not allowed in window wallpaper-1 (origin korvane://localhost)", 0},
        CallCase{"label_differing_in_case", "Control", kOrigin, R"({"command":"secret","args":{}})", std::nullopt,
                 "Command secret is not allowed in window Control (origin korvane://localhost)", 0},
        CallCase{"other_origin_calls_nothing", "control", "https://example.com", R"({"command":"whoami","args":{}})",
                 std::nullopt, "Pages of https://example.com cannot call commands", 0},
        CallCase{"other_origin_even_when_granted", "control", "korvane://elsewhere", R"({"command":"secret","args":{}})",
                 std::nullopt, "Pages of korvane://elsewhere cannot call commands", 0},
        CallCase{"unknown_command", "control", kOrigin, R"({"command":"Whoami","args":{}})", std::nullopt,
                 "Command Whoami not found", 0},
        CallCase{"throwing_handler", "control", kOrigin, R"({"command":"boom","args":{}})", std::nullopt,
                 "Command boom failed: it broke", 0},
        CallCase{"deferred_answer_from_another_thread", "control", kOrigin, R"({"command":"later","args":{"n":21}})",
                 Json(42), "", 0},
        CallCase{"dropped_without_answer", "control", kOrigin, R"({"command":"forgotten","args":{}})", std::nullopt,
                 "Command forgotten ended without an answer", 0},
        CallCase{"arguments_not_an_object", "control", kOrigin, R"({"command":"whoami","args":[1]})", std::nullopt,
                 "Command whoami takes one object of named arguments", 0},
        CallCase{"extra_member", "control", kOrigin, R"({"command":"whoami","args":{},"window":"control"})",
                 std::nullopt, "Invalid command message: it needs a command name and an argument object", 0},
        CallCase{"not_json", "control", kOrigin, "whoami", std::nullopt, "Invalid command message: ", 0},
        // Found by the page command fuzz target: an empty name passed as one.
        CallCase{"empty_command_name", "control", kOrigin, R"({"args":{"cn":{"keMs":-0}},"command":""})", std::nullopt,
                 "Invalid command message: it needs a command name and an argument object", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends 15 MiB in and gets a little over 24 MiB back, so a size limit or a cut in either direction
// shows up.
TEST(PageCalls, CarryMessagesOfTensOfMebibytes) {
  CommandTable table;
  table.add("big", [](const CommandCall& call) -> CommandOutcome {
    // The answer ends in the length of the text that arrived. 15 << 20 is 15728640, eight digits,
    // which is the 8 added to the expected size below.
    return Json(std::string(24 << 20, 'a') + std::to_string(call.args["snapshot"].get<std::string>().size()));
  });
  fake::FakeShell fake(config_named("test"), {}, std::move(table));
  fake.start();
  auto outcome = fake.call("control", kOrigin, "big", {{"snapshot", std::string(15 << 20, 'x')}}).get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  std::string text = outcome.value().get<std::string>();
  EXPECT_EQ(text.size(), (24u << 20) + 8);
  EXPECT_EQ(text.substr(24 << 20), std::to_string(15 << 20));
}

TEST(Shell, CreatesTheControlWindowHiddenBeforeSetUp) {
  auto config = config_named("test");
  config.control_window = window_spec("control");
  // Asks for a visible window on purpose: the shell must still create it hidden.
  config.control_window->visible = true;
  // Stays empty if the hook never gets this far, and an empty optional is not equal to false, so a
  // skipped set-up fails the test too.
  std::optional<bool> visible_at_setup;
  ShellHooks hooks;
  hooks.setup = [&](Shell& app) -> Result<void> {
    auto window = app.window("control");
    if (!window) return fail("no control window at set-up");
    // TRY hands an error on as the hook's own result, so a failed query would end the set-up
    // instead of leaving a wrong value.
    visible_at_setup = TRY(window->is_visible());
    return success();
  };
  fake::FakeShell fake(config, std::move(hooks));
  fake.start();
  (void)fake.shell().ui().call([] {});
  // Read only after the empty UI job above has come back. By then the UI thread has gone through
  // set-up, so the hook's write is finished.
  EXPECT_EQ(visible_at_setup, false);
  EXPECT_EQ(fake.stop(), 0);
}

TEST(Shell, FailedSetUpEndsWithStatus101) {
  ShellHooks hooks;
  hooks.setup = [](Shell&) -> Result<void> { return fail("state folder unreadable"); };
  fake::FakeShell fake(config_named("test"), std::move(hooks));
  fake.start();
  // wait() and not stop(): the shell has to end by itself, and the status must come from the
  // failed set-up.
  EXPECT_EQ(fake.wait(), 101);
}

TEST(Shell, SetUpMayEndTheProgramBeforeTheLoop) {
  ShellHooks hooks;
  hooks.setup = [](Shell& app) -> Result<void> {
    // The request comes before there is a loop to end, so the shell has to remember it. The hook
    // itself succeeds, so the status is the 0 given here and not the 101 of a failed set-up.
    app.exit(0);
    return success();
  };
  fake::FakeShell fake(config_named("test"), std::move(hooks));
  fake.start();
  EXPECT_EQ(fake.wait(), 0);
}

// Three windows get the same request and end differently: "control" is hidden because of
// close_hides, "stubborn" stays because the hook prevents the close, and "wallpaper-1" follows
// neither rule and is destroyed.
TEST(Shell, CloseRequestsHideCloseOrKeepTheWindow) {
  std::vector<std::string> events;
  ShellHooks hooks;
  hooks.window_event = [&](Shell&, WindowEvent& event) {
    events.push_back(event.label + (event.kind == WindowEventKind::destroyed ? " destroyed" : " close"));
    // The event is passed by reference, and the shell reads the flag after the hook returns.
    if (event.label == "stubborn") event.prevent_close = true;
  };
  auto config = config_named("test");
  config.control_window = window_spec("control");
  config.control_window->close_hides = true;
  fake::FakeShell fake(config, std::move(hooks));
  fake.start();
  Shell& app = fake.shell();
  // The control window starts hidden, so it is shown first; otherwise finding it hidden later
  // would prove nothing.
  ASSERT_TRUE(app.window("control")->show().ok());
  for (const char* label : {"stubborn", "wallpaper-1"}) {
    auto spec = window_spec(label);
    spec.visible = true;
    ASSERT_TRUE(app.create_window(spec).ok());
  }

  // The checks follow without any waiting, so they count on each request having been dealt with
  // when request_close returns.
  for (const char* label : {"control", "stubborn", "wallpaper-1"}) fake.request_close(label);

  EXPECT_FALSE(fake.window("control")->visible());
  EXPECT_TRUE(app.window("control"));
  EXPECT_TRUE(fake.window("stubborn")->visible());
  EXPECT_FALSE(app.window("wallpaper-1"));
  // A window that was hidden by its close still takes scripts.
  EXPECT_EQ(app.window("control")->run_script("1").ok(), true);
  // The hook hears of the close even where the window is only hidden. "destroyed" comes solely for
  // the window that really went, and after its "close".
  EXPECT_EQ(events, (std::vector<std::string>{"control close", "stubborn close", "wallpaper-1 close",
                                              "wallpaper-1 destroyed"}));
  EXPECT_EQ(fake.stop(), 0);
}

TEST(Shell, WindowCallsRunOnTheUiThreadAndReportFailures) {
  fake::FakeShell fake(config_named("test"));
  fake.start();
  Shell& app = fake.shell();
  auto window = app.create_window(window_spec("wallpaper-1", "wallpaper.html"));
  ASSERT_TRUE(window.ok());
  // Labels are unique among living windows; the second request fails and leaves the first window
  // as it was.
  EXPECT_EQ(app.create_window(window_spec("wallpaper-1")).error(), "A window labelled wallpaper-1 already exists");

  ASSERT_TRUE(window.value().run_script("window.a=1;").ok());
  // Makes run_script fail from here on. The failed script is not recorded, so scripts() still
  // holds only the first one.
  fake.window("wallpaper-1")->fail("run_script", "web view gone");
  EXPECT_EQ(window.value().run_script("window.b=2;").error(), "web view gone");
  EXPECT_EQ(fake.window("wallpaper-1")->scripts(), std::vector<std::string>{"window.a=1;"});

  ASSERT_TRUE(window.value().destroy().ok());
  // The handle outlives its window. A call through it then answers an error that names the label
  // instead of reaching for something that is gone.
  EXPECT_EQ(window.value().show().error(), "Window wallpaper-1 no longer exists");
  // The calls above came from the test's thread, so the shell must have carried each of them over
  // to the UI thread. The fake's record can still be read after the window was destroyed.
  EXPECT_FALSE(fake.window("wallpaper-1")->touched_off_ui_thread());
  EXPECT_EQ(fake.stop(), 0);
}

TEST(Shell, SecondLaunchDeliversItsLinkBeforeTheHandOver) {
  std::vector<std::string> seen;
  ShellHooks hooks;
  hooks.open_urls = [&](Shell&, const std::vector<std::string>& links) {
    for (const auto& link : links) seen.push_back("link " + link);
  };
  // Both hooks append to one list, which is how the order between link and hand-over becomes
  // visible. The count includes the program's own path.
  hooks.second_instance = [&](Shell&, const std::vector<std::string>& args, const std::string& cwd) {
    seen.push_back("hand-over " + std::to_string(args.size()) + " " + cwd);
  };
  auto config = config_named("test");
  config.url_schemes = {"korvane-desktop", "vantrel-desktop"};
  fake::FakeShell fake(config, std::move(hooks));
  fake.start();
  // One argument after the program, with a known scheme: the link arrives with its scheme in small
  // letters, then the hand-over with 2 arguments.
  fake.hand_over({"/opt/k", "Vantrel-Desktop://wake/1?v=1"}, "/home/u");
  // The additional argument means that no link is taken, but the hand-over still happens, with 3
  // arguments.
  fake.hand_over({"/opt/k", "korvane-desktop://wake/1?v=1", "--extra"}, "/tmp");
  EXPECT_EQ(seen, (std::vector<std::string>{"link vantrel-desktop://wake/1?v=1", "hand-over 2 /home/u",
                                            "hand-over 3 /tmp"}));
  EXPECT_EQ(fake.stop(), 0);
}

// `args` begins with the program's name, as in a real start, and `links` is what deep_links has to
// make of it.
struct LinkCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> links;
};

class StartLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(StartLinks, TakeOnlyASingleLinkOfOurSchemes) {
  const auto& c = GetParam();
  EXPECT_EQ(deep_links(c.args, {"korvane-desktop", "vantrel-desktop"}), c.links);
}

// A link counts only when it is the single argument after the program, contains no blank and has
// one of the schemes in full. "korvane-desktopx" begins with a known scheme but is a different
// one. Capitals are accepted and come out small.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartLinks,
    ::testing::Values(
        LinkCase{"one_link", {"k", "korvane-desktop://connect/x?v=1"}, {"korvane-desktop://connect/x?v=1"}},
        LinkCase{"scheme_in_capitals", {"k", "KORVANE-DESKTOP://wake/x"}, {"korvane-desktop://wake/x"}},
        LinkCase{"link_and_more", {"k", "korvane-desktop://wake/x", "--korvane-login"}, {}},
        LinkCase{"other_scheme", {"k", "https://example.com/"}, {}},
        LinkCase{"scheme_prefix_only", {"k", "korvane-desktopx://wake/x"}, {}},
        LinkCase{"blank_inside", {"k", "korvane-desktop://wake/x y"}, {}},
        LinkCase{"no_arguments", {"k"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

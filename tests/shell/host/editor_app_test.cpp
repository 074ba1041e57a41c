// The editor launcher through the shell, on the fake backend: the tray's
// "edit" item runs on the UI thread, opens the address through the shell's
// URL opener and, when that fails, shows the control window with the error.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor.h"
#include "shell/host/editor_app.h"
#include "relay_proxy.h"
#include "shell/fake/fake_shell.h"
#include "shell/fake_support.h"
#include "support/scratch_folder.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using korvane::testing::ScratchFolder;

// Runs the editor launcher inside a fake shell. The set-up hook builds the application and the
// tray once the shell starts, so a test can still change the host state between construction and
// start().
class Program {
 public:
  explicit Program(bool with_control = true) : host(evidence.path()) {
    ShellConfig config = shell::testing::config_named("editor-test");
    if (with_control) config.control_window = shell::testing::window_spec("control");
    ShellHooks hooks;
    hooks.setup = [this](Shell& app) -> Result<void> {
      // Made before the tray, because the tray's callback dereferences it.
      application = std::make_unique<editor::ShellApplication>(app, host);
      TraySpec tray_spec;
      tray_spec.items.push_back({"edit", "Edit schedule"});
      tray_spec.on_item = [this](const std::string& id) {
        if (id == "edit") editor::open_from_tray(*application);
      };
      TRY(app.create_tray(std::move(tray_spec)));
      return success();
    };
    fake = std::make_unique<fake::FakeShell>(std::move(config), std::move(hooks));
  }

  void start() {
    fake->start();
    settle();
  }
  // Queued behind what the UI thread has been given, so that has run.
  void settle() { ASSERT_TRUE(fake->shell().ui().call([] {}).ok()); }
  // Returns only after the UI thread has handled the choice, so a test can check windows and
  // opened addresses at once without polling.
  void choose_edit() {
    fake->choose_tray_item("edit");
    settle();
  }

  ScratchFolder evidence;
  // Built from the evidence folder's path, so it has to stay declared after that folder.
  host::HostState host;
  std::unique_ptr<editor::ShellApplication> application;
  // Last, so its UI thread ends before the state above goes.
  std::unique_ptr<fake::FakeShell> fake;
};

// The expected address follows the relay origin setting instead of a literal, so the tests hold
// whatever that setting is.
std::string default_editor() {
  return editor::default_editor_origin(true, connection::relay_origin_setting()) + "/editor/";
}

TEST(EditorInTheShell, TheTrayOpensTheEditorThroughTheShellsOpener) {
  Program program;
  program.start();
  program.choose_edit();
  EXPECT_EQ(program.fake->opened_urls(), std::vector<std::string>{default_editor()});
  EXPECT_FALSE(program.fake->window("control")->visible());
  EXPECT_TRUE(program.fake->window("control")->scripts().empty());
}

// Called directly from the test's thread, not through the tray: the failure comes back as the
// result, and the opener's own text is replaced by the fixed message.
TEST(EditorInTheShell, TheCommandPathAnswersTheOpenersFailureFromAWorker) {
  Program program;
  program.start();
  program.fake->fail_open_url("no handler for https");
  const Result<void> opened = editor::open_in_browser(*program.application);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), editor::kBrowserOpenFailed);
}

TEST(EditorInTheShell, AFailureFromTheTrayShowsTheControlWindowWithTheMessage) {
  Program program;
  program.start();
  program.fake->fail_open_url("no handler for https");
  program.choose_edit();
  const auto control = program.fake->window("control");
  EXPECT_TRUE(control->visible());
  // Exactly one script, so the error is told once.
  EXPECT_EQ(control->scripts(), std::vector<std::string>{editor::browser_error_script(editor::kBrowserOpenFailed)});
  EXPECT_FALSE(control->touched_off_ui_thread());
}

TEST(EditorInTheShell, AnUnsupportedSiteOpensNothingAndTellsTheControlPage) {
  Program program;
  // The host name begins with "korvane.app" but goes on to another domain, so a comparison by
  // prefix would wrongly accept it. It is stored before start(), so the set-up already sees it.
  program.host.inner.lock()->connection =
      json::Json{{"connection", {{"id", "c1"}, {"origin", "https://korvane.app.evil.example"}}}};
  program.start();
  // A window that refuses focus must still be shown and still get the message; the checks below
  // fail if the launcher stops at the first error.
  program.fake->window("control")->fail("focus", "focus refused");
  program.choose_edit();
  EXPECT_TRUE(program.fake->opened_urls().empty());
  const auto control = program.fake->window("control");
  EXPECT_TRUE(control->visible());
  EXPECT_EQ(control->scripts(), std::vector<std::string>{editor::browser_error_script(editor::kUnsupportedSite)});
}

// With no window to carry the message, the failure has nowhere to go, and the launcher has to cope
// with a missing control window.
TEST(EditorInTheShell, WithoutAControlWindowTheTrayDropsTheError) {
  Program program(false);
  program.start();
  program.fake->fail_open_url("no handler for https");
  program.choose_edit();  // must neither throw nor crash
  EXPECT_TRUE(program.fake->shell().windows().empty());
  EXPECT_TRUE(program.fake->opened_urls().empty());
}

}  // namespace

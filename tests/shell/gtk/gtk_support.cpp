/*
 * Runs a real shell for one test and carries what its pages see back to the test's scenario.
 * GtkRun prepares a configuration, a file server and a report command; run then builds the shell,
 * keeps its loop on the calling thread and starts the scenario on another. Pages store values
 * through the report command, and the scenario blocks in Reports until they arrive, with one mutex
 * guarding the map between the two threads.
 */
#include "shell/gtk/gtk_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "support/paths.h"

namespace korvane::shell::testing {

PageServer test_pages() {
  return [](std::string_view path) -> PageResponse {
    // substr(1) drops the leading slash, so /bridge.html becomes bridge.html in the pages folder.
    // The path must not be empty, or substr throws.
    std::filesystem::path file = std::filesystem::path(korvane::testing::source_path("tests/shell/pages")) / std::string(path.substr(1));
    std::ifstream in(file, std::ios::binary);
    if (path.find("..") != std::string_view::npos || !in) return {404, "text/plain", "Not found", {}};
    std::ostringstream body;
    body << in.rdbuf();
    auto extension = file.extension();
    if (extension == ".html") {
      // "*.open.html" pages may hold frames of their own origin.
      std::string policy = kPagePolicy;
      // 16 is the length of the text being replaced, frame-src 'none', so the two must change
      // together.
      if (path.ends_with(".open.html")) policy.replace(policy.find("frame-src 'none'"), 16, "frame-src 'self'");
      return {200, "text/html", body.str(), {{"Content-Security-Policy", policy}}};
    }
    return {200, extension == ".js" ? "text/javascript" : "text/css", body.str(), {}};
  };
}

void Reports::install(CommandTable& commands) {
  commands.add("report", [this](const CommandCall& call) -> CommandOutcome {
    std::lock_guard lock(mutex_);
    // A later report under the same key replaces the earlier one, and a missing value is stored as
    // null.
    values_[call.args.value("key", "")] = call.args.value("value", json::Json());
    changed_.notify_all();
    return json::Json();
  });
}

json::Json Reports::wait(const std::string& key) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a report that came before this call is found at
  // once.
  bool arrived = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return values_.count(key) > 0; });
  EXPECT_TRUE(arrived) << "no page reported " << key;
  return arrived ? values_[key] : json::Json();
}

json::Json Reports::wait_for(const std::string& key, const std::function<bool(const json::Json&)>& done) {
  std::unique_lock lock(mutex_);
  bool arrived = changed_.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return values_.count(key) > 0 && done(values_[key]); });
  EXPECT_TRUE(arrived) << "no page reported the awaited " << key;
  return arrived ? values_[key] : json::Json();
}

GtkRun::GtkRun() {
  // There is a current test only while one runs, so a GtkRun must be made inside a test body.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterised test names contain slashes, which would split the data folder's path.
  for (char& c : name)
    if (c == '/') c = '.';
  config.identifier = "test.korvane." + name + "." + std::to_string(getpid());
  config.product_name = "Korvane Test";
  config.serve = test_pages();
  config.web_data_dir = std::filesystem::temp_directory_path() / config.identifier;
  reports.install(commands);
}

int GtkRun::run(std::function<void(Shell&)> scenario) {
  // The table is moved away here, so a GtkRun is good for one run.
  auto built = gtk::build(config, hooks, std::move(commands), {"shell-test"});
  if (!built.ok() || !built.value()) {
    ADD_FAILURE() << "no shell: " << built.error();
    return -1;
  }
  Shell& app = *built.value();
  std::thread driver([&] {
    scenario(app);
    // A failed ASSERT merely returns from the scenario, so exit is still reached and the loop
    // ends.
    app.exit(0);
  });
  int status = app.run();
  driver.join();
  std::error_code ignored;
  std::filesystem::remove_all(config.web_data_dir, ignored);
  return status;
}

}  // namespace korvane::shell::testing

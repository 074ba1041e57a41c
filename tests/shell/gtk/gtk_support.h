#pragma once

// Running a real GTK shell inside a test: the loop on the test's thread, the
// scenario on another, pages served from tests/shell/pages/ under the same
// policy as the program's pages, and a "report" command through which pages
// tell the scenario what they saw.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "json.h"
#include "shell/shell.h"

namespace korvane::shell::testing {

inline constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'";

// Serves the files of tests/shell/pages/; HTML with the policy header.
PageServer test_pages();

// What pages report: invoke("report", {key, value}).
class Reports {
 public:
  void install(CommandTable& commands);
  // The value reported under `key`; fails the test after a generous limit
  // that only a page which never reports reaches.
  json::Json wait(const std::string& key);
  // Waits, under the same limit, for a value under `key` that `done` accepts.
  json::Json wait_for(const std::string& key, const std::function<bool(const json::Json&)>& done);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, json::Json> values_;
};

struct GtkRun {
  GtkRun();
  ShellConfig config;
  ShellHooks hooks;
  CommandTable commands;
  Reports reports;

  // Builds the shell, runs its loop here and `scenario` on another thread;
  // the loop ends when the scenario returns. Answers the shell's status.
  int run(std::function<void(Shell&)> scenario);
};

}  // namespace korvane::shell::testing

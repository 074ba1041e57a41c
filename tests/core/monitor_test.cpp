/*
 * Runs the monitor against a test desktop whose displays and failures are set by hand. A pass
 * first brings the wallpaper windows in line with the displays, then writes a status record to
 * evidence/current.json, and the tests check that trouble in one step does not stop the other.
 * Reported lines are collected in a vector, and state carries over between passes of the same
 * fixture. The last test drives the loop with a callback in place of real waiting.
 */
#include "monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/command_desktop.h"

namespace {

using namespace korvane;
using json::Json;
using korvane::testing::Desktop;
using korvane::testing::read_file;
using korvane::testing::write_file;
namespace fs = std::filesystem;

// Position is left alone and primary is set, so a second screen must be moved and demoted by the
// caller.
model::DisplayInfo screen(std::string id) {
  model::DisplayInfo info;
  info.id = std::move(id);
  info.name = "Screen";
  info.width = 1920;
  info.height = 1080;
  info.scale_factor = 1;
  info.primary = true;
  return info;
}

// Members initialise in declaration order, so desktop must come first: app and evidence are built
// from it. report captures this, so a copied fixture would still add lines to the original.
struct Monitor {
  Desktop desktop;
  host::Wallpapers app{*desktop.state, desktop.ui, desktop.windows};
  std::vector<std::string> lines;
  host::ReportLine report = [this](const std::string& line) { lines.push_back(line); };
  fs::path evidence = desktop.folder / "evidence" / "current.json";

  // Gives every test one display before its first pass.
  Monitor() { desktop.windows.display_list = {screen("x11-1")}; }
  void pass() { host::monitor_pass(app, desktop.source, report); }
};

TEST(MonitorPass, SynchronisesThenWritesTheSameRecordAStatusCallBuilds) {
  Monitor monitor;
  monitor.pass();
  EXPECT_TRUE(monitor.lines.empty());
  EXPECT_EQ(monitor.desktop.windows.labels, (std::set<std::string>{"wallpaper-1"}));
  Json written = Json::parse(read_file(monitor.evidence));
  Json now = host::status(*monitor.desktop.state, monitor.desktop.ui, monitor.desktop.source).value();
  // Equality holds only while the record has no value that changes between two builds, such as a
  // time stamp.
  EXPECT_EQ(written, now);
  EXPECT_EQ(written["displays"][0]["label"], "wallpaper-1");
  EXPECT_FALSE(fs::exists(monitor.evidence.parent_path() / "current.json.tmp"));
}

TEST(MonitorPass, AFailedSynchronisationIsOneLineAndTheRecordIsStillWritten) {
  Monitor monitor;
  monitor.desktop.windows.class_failure = "Class refused";
  monitor.pass();
  EXPECT_EQ(monitor.lines, (std::vector<std::string>{"Desktop synchronization failed: Class refused"}));
  Json written = Json::parse(read_file(monitor.evidence));
  // The record carries the bare failure text, while the reported line adds a prefix.
  EXPECT_EQ(written["errors"], Json::array({"Class refused"}));
}

TEST(MonitorPass, AnUnwritableEvidenceFolderIsReportedEveryPassWhileTheWindowsStillFollow) {
  Monitor monitor;
  // A file where the folder should be: nothing can be created inside it.
  write_file(monitor.desktop.folder / "evidence", "not a folder");
  monitor.pass();
  // ASSERT, because the next line indexes the vector.
  ASSERT_EQ(monitor.lines.size(), 1u);
  EXPECT_TRUE(monitor.lines[0].starts_with("Diagnostic write failed: ")) << monitor.lines[0];
  EXPECT_EQ(monitor.desktop.windows.labels, (std::set<std::string>{"wallpaper-1"}));

  // A second display at x = 1920 sits right beside the 1920-wide first one. The next pass must add
  // its window and report the write failure again, not just once.
  monitor.desktop.windows.display_list.push_back(screen("x11-2"));
  monitor.desktop.windows.display_list.back().x = 1920;
  monitor.desktop.windows.display_list.back().primary = false;
  monitor.pass();
  ASSERT_EQ(monitor.lines.size(), 2u);
  EXPECT_TRUE(monitor.lines[1].starts_with("Diagnostic write failed: ")) << monitor.lines[1];
  EXPECT_EQ(monitor.desktop.windows.labels, (std::set<std::string>{"wallpaper-1", "wallpaper-2"}));
}

TEST(MonitorPass, ARecordThatCannotBeBuiltIsSkippedWithoutAWord) {
  Monitor monitor;
  monitor.pass();
  const std::string before = read_file(monitor.evidence);
  // This failure hits both synchronisation and building the record, yet only the first is
  // reported, and the old record stays unchanged.
  monitor.desktop.windows.display_failure = "No screens";
  monitor.pass();
  EXPECT_EQ(monitor.lines, (std::vector<std::string>{"Desktop synchronization failed: No screens"}));
  EXPECT_EQ(read_file(monitor.evidence), before);
}

TEST(MonitorPass, DuringTheFirstStartWaitNoWindowIsMadeButTheRecordIsWrittenEveryPass) {
  Monitor monitor;
  monitor.desktop.state->defer_initial_locale();
  monitor.pass();
  EXPECT_TRUE(monitor.desktop.windows.labels.empty());
  ASSERT_TRUE(fs::exists(monitor.evidence));
  // Removing the record proves that the second pass writes it again, even with no window made.
  fs::remove(monitor.evidence);
  monitor.pass();
  EXPECT_TRUE(fs::exists(monitor.evidence));
  EXPECT_TRUE(monitor.lines.empty());
}

TEST(MonitorLoop, RunsTheFirstPassAtOnceAndWaitsThreeSecondsAfterEachUntilTheProgramEnds) {
  Monitor monitor;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<bool> written_before_wait;
  // The callback stands in for the sleep, and returning true ends the loop. Deleting the record in
  // each call means that finding it next time proves another pass ran in between.
  host::run_monitor(monitor.app, monitor.desktop.source, monitor.report, [&](std::chrono::milliseconds wait) {
    written_before_wait.push_back(fs::exists(monitor.evidence));
    fs::remove(monitor.evidence);
    waits.push_back(wait);
    return waits.size() == 3;
  });
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(3000)));
  EXPECT_EQ(written_before_wait, std::vector<bool>(3, true));
}

}  // namespace

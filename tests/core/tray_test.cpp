/*
 * Tests the tray's icon pixels and its pause command. The command runs against a fake desktop with
 * one display, and the tests then look at the saved file, the state in memory and the open
 * windows, which have to agree. Problems arrive as text lines through a report callback, so an
 * empty list means that no problem was reported.
 */
#include "tray.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/command_desktop.h"

namespace {

using namespace korvane;
using korvane::testing::Desktop;
using korvane::testing::read_file;

TEST(TrayIcon, IsTheLetterInOpaqueBlackInsideItsBoxOnATransparentSquare) {
  const std::vector<std::uint8_t> rgba = tray::icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  int set = 0;
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      // Rows follow each other without padding, four bytes to a pixel: row 1, column 2 starts at
      // byte (1 * 32 + 2) * 4 = 136.
      const std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(row) * 32 + column) * 4];
      // The OR is 0 only if all three colour bytes are 0. Transparent pixels are held to this too.
      EXPECT_EQ(pixel[0] | pixel[1] | pixel[2], 0);
      ASSERT_TRUE(pixel[3] == 0 || pixel[3] == 255);
      if (pixel[3] == 0) continue;
      ++set;
      EXPECT_TRUE(row >= 5 && row <= 26 && column >= 6 && column <= 25);
    }
  }
  // A fully transparent image would pass every check in the loop, so a minimum of opaque pixels is
  // required.
  EXPECT_GT(set, 100);
}

model::DisplayInfo screen() {
  model::DisplayInfo info;
  info.id = "x11-1";
  info.name = "Screen";
  info.width = 1920;
  info.height = 1080;
  info.scale_factor = 1;
  info.primary = true;
  return info;
}

struct Tray {
  Desktop desktop;
  // Initialised from desktop, which therefore has to stay declared above it.
  host::Wallpapers app{*desktop.state, desktop.ui, desktop.windows};
  std::vector<std::string> lines;
  // Needed because two threads share the report callback in the test with two quick clicks.
  std::mutex mutex;
  host::ReportLine report = [this](const std::string& line) {
    std::lock_guard held(mutex);
    lines.push_back(line);
  };
  Tray() { desktop.windows.display_list = {screen()}; }
};

TEST(PauseTask, FlipsTheSavedFlagAndTheWindowsFollow) {
  Tray tray;
  ASSERT_TRUE(host::sync_windows(tray.app));
  ASSERT_EQ(tray.desktop.windows.labels.size(), 1u);

  tray::pause_task(tray.app, tray.report);
  EXPECT_TRUE(tray.desktop.on_disk().paused);
  EXPECT_TRUE(tray.desktop.state->inner.lock()->paused);
  EXPECT_TRUE(tray.desktop.windows.labels.empty());

  tray::pause_task(tray.app, tray.report);
  EXPECT_FALSE(tray.desktop.on_disk().paused);
  // Resuming builds a new window instead of bringing back the closed one, and its label takes the
  // next serial.
  EXPECT_EQ(tray.desktop.windows.labels, (std::set<std::string>{"wallpaper-2"}));
  EXPECT_TRUE(tray.lines.empty());
}

TEST(PauseTask, TwoQuickClicksFlipTheFlagTwiceAndItEndsWhereItStarted) {
  Tray tray;
  // If one thread read the flag before the other had stored its change, both would write the same
  // value and the round would end paused. Twenty rounds give the two more chances to overlap.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::thread first([&] { tray::pause_task(tray.app, tray.report); });
    std::thread second([&] { tray::pause_task(tray.app, tray.report); });
    first.join();
    second.join();
    EXPECT_FALSE(tray.desktop.on_disk().paused);
    EXPECT_FALSE(tray.desktop.state->inner.lock()->paused);
  }
  EXPECT_TRUE(tray.lines.empty());
}

TEST(PauseTask, WhileAStartUpProblemIsHeldItIsOneLineAndNothingElseChanges) {
  Tray tray;
  ASSERT_TRUE(host::sync_windows(tray.app));
  *tray.desktop.state->startup_issue.lock() = "状态文件损坏。";
  // Read after the problem is planted, so the later comparison covers just what the refused pause
  // did.
  const std::string before = read_file(tray.desktop.file);

  tray::pause_task(tray.app, tray.report);
  EXPECT_EQ(tray.lines, (std::vector<std::string>{"Preference save failed: 请先恢复损坏的配置。"}));
  EXPECT_EQ(read_file(tray.desktop.file), before);
  EXPECT_FALSE(tray.desktop.state->inner.lock()->paused);
  EXPECT_EQ(tray.desktop.windows.labels, (std::set<std::string>{"wallpaper-1"}));
}

}  // namespace

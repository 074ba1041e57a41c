// The notification-area icon for real under wine: added, relabelled from
// any thread, its menu items delivering their ids, and back after the shell
// announces a restart.
#include "shell/win32/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/shell_thread.h"
#include "shell/win32/system_text.h"

namespace {

using namespace korvane;
using namespace korvane::shell;
using namespace korvane::shell::win32;
using namespace korvane::shell::win32::testing;

// The product's letter, as the program draws it.
TrayImage letter() {
  // Only the alpha byte is set, so the bar is opaque black on a clear ground. Row 5, column 6 is
  // pixel 166, and its alpha byte is at 166 * 4 + 3 = 667.
  TrayImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int row = 5; row <= 26; ++row)
    for (int column = 6; column <= 9; ++column) image.rgba[(static_cast<std::size_t>(row) * 32 + column) * 4 + 3] = 255;
  return image;
}

// Whether the notification area holds the icon: changing an icon it does
// not know fails.
bool icon_present(HWND window) {
  // The window and the id together name the icon. A call that succeeds has also replaced the
  // icon's tooltip.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Korvane Test");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Starts a shell on its own thread and gives it an icon with four menu items. tooltip comes before
// running because running is built from it; tray comes after, so it is destroyed while the shell
// object still exists.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraySpec spec;
    spec.tooltip = tooltip;
    spec.icon = letter();
    spec.items = {{"edit", "\xe4\xbf\xae\xe6\x94\xb9\xe6\x97\xa5\xe7\xa8\x8b"}, {"control", "Show"}, {"pause", "Pause"},
                  {"quit", "Quit"}};
    spec.on_item = [this](const std::string& id) {
      std::lock_guard hold(lock);
      chosen.push_back(id);
    };
    ASSERT_TRUE(running.started().ok()) << running.started().error();
    auto made = running.shell().create_tray(spec);
    ASSERT_TRUE(made.ok()) << made.error();
    tray.emplace(std::move(made).value());
    window = FindWindowW(kTrayWindowClass, wide(tooltip).c_str());
    ASSERT_NE(window, nullptr);
  }

  std::vector<std::string> chosen_ids() {
    (void)running.shell().ui().call([] {});
    // Taken only after the empty job has come back: holding it during the call would block a
    // handler that waits for the same lock on the loop's thread, and neither side could go on.
    std::lock_guard hold(lock);
    return chosen;
  }

  std::string tooltip = unique_identifier("tray");
  ShellThread running{config_for(tooltip)};
  std::optional<Tray> tray;
  HWND window = nullptr;
  std::mutex lock;
  std::vector<std::string> chosen;
};

TEST_F(TrayTest, IsAddedWithItsTooltipAndRelabelledFromAnyThread) {
  EXPECT_TRUE(icon_present(window));
  EXPECT_EQ(tray->label("edit").value(), "\xe4\xbf\xae\xe6\x94\xb9\xe6\x97\xa5\xe7\xa8\x8b");

  std::vector<std::thread> writers;
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"edit", "Edit schedule"}, {"control", "Show control window"}, {"pause", "Pause / resume"}, {"quit", "Quit"}};
  for (const auto& [id, label] : labels)
    writers.emplace_back([&, id, label] { EXPECT_TRUE(tray->set_label(id, label).ok()); });
  for (auto& writer : writers) writer.join();
  for (const auto& [id, label] : labels) EXPECT_EQ(tray->label(id).value(), label);
  EXPECT_FALSE(tray->set_label("settings", "x").ok());
  EXPECT_FALSE(tray->label("settings").ok());
}

TEST_F(TrayTest, EachMenuItemDeliversItsId) {
  const std::vector<std::string> ids = {"edit", "control", "pause", "quit"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    // The icon's own message opens the menu; the keyboard then picks item i.
    PostMessageW(window, kTrayCallback, kTrayIconId, WM_RBUTTONUP);
    HWND menu = nullptr;
    for (int wait = 0; wait < 200 && !menu; ++wait) {
      menu = FindWindowW(L"#32768", nullptr);
      // A menu that exists but is not yet visible counts as not open, so the handle is cleared and
      // the loop tries again, for about two seconds.
      if (!menu || !IsWindowVisible(menu)) {
        menu = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_NE(menu, nullptr) << "the menu did not open";
    // The first Down highlights the first item, so item i needs i + 1 presses: for "pause", i is 2
    // and three are posted.
    for (std::size_t down = 0; down <= i; ++down) PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    for (int wait = 0; wait < 200 && chosen_ids().size() < i + 1; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // chosen keeps the ids of earlier rounds, so the third round must find exactly three.
    ASSERT_EQ(chosen_ids().size(), i + 1);
    EXPECT_EQ(chosen_ids().back(), ids[i]);
  }
}

TEST_F(TrayTest, ComesBackWhenTheShellAnnouncesItsRestart) {
  ASSERT_TRUE(icon_present(window));
  // A shell that restarts has lost every icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  // Deleted directly, without telling the Tray object. The check that follows proves the icon is
  // gone; without it the last check would show nothing.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_present(window));

  DWORD_PTR answer = 0;
  // Registering the same text gives every program the same message number, so the tray's window
  // can recognise the broadcast. The empty job afterwards lets work already queued on the loop
  // finish before the icon is looked for.
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                      &answer);
  (void)running.shell().ui().call([] {});
  EXPECT_TRUE(icon_present(window));
}

TEST(TrayIcon, ImageMustMatchItsSize) {
  // A 32 by 32 image needs 32 * 32 * 4 = 4096 bytes, so 100 are refused. In the second case the
  // empty buffer does match 0 * 32 * 4, so it is the zero width itself that must be refused.
  EXPECT_FALSE(icon_from_rgba(TrayImage{32, 32, std::vector<std::uint8_t>(100, 0)}).ok());
  EXPECT_FALSE(icon_from_rgba(TrayImage{0, 32, {}}).ok());
  auto icon = icon_from_rgba(letter());
  ASSERT_TRUE(icon.ok()) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon.value(), &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  // GetIconInfo hands out new bitmaps that the caller must delete; destroying the icon does not
  // free them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon.value());
}

}  // namespace

// The desktop layer against the real Windows API. Wine has no shell windows
// of its own, so a shell thread builds them here from windows of the shell's
// classes and answers the prompt message the way the shell does.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"

namespace {

namespace windows = korvane::platform::windows;
using korvane::platform::Handle;
using korvane::platform::desktop_layer::Layout;

const korvane::model::DisplayInfo kDisplay{"win-test", "Test", 0, 0, 320, 240, 1, true};

Handle of(HWND h) { return reinterpret_cast<Handle>(h); }

// --- Our side: a control window whose procedure routes by handle ----------

// Every window of ours carries its object in GWLP_USERDATA, set from the
// creation parameter; the wallpaper class copies the control window's
// procedure, so the same procedure must find each window's own object.
class OurWindow final : public windows::FrameworkWindow {
 public:
  HWND hwnd = nullptr;
  std::vector<UINT> received;
  int destroyed = 0;

  korvane::Result<Handle> native_handle() override {
    if (hwnd == nullptr) return korvane::fail("The window was destroyed.");
    return of(hwnd);
  }
  korvane::Result<void> ignore_cursor_events() override {
    if (hwnd == nullptr) return korvane::fail("The window was destroyed.");
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex | WS_EX_TRANSPARENT | WS_EX_LAYERED);
    return korvane::success();
  }
  // The framework's own destroy: a window already destroyed from outside is
  // not destroyed again.
  void close() {
    if (hwnd != nullptr) DestroyWindow(hwnd);
  }
  ~OurWindow() override { close(); }
};

LRESULT CALLBACK our_procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<OurWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->hwnd = h;
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<OurWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (self != nullptr) {
    self->received.push_back(message);
    if (message == WM_NCDESTROY) {
      ++self->destroyed;
      self->hwnd = nullptr;
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    }
  }
  return DefWindowProcW(h, message, w, l);
}

constexpr wchar_t kControlClass[] = L"KorvaneTestControl";

void register_control_class() {
  static bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Web-view frameworks give their windows their own device context, which
    // a layered window cannot have: the copy must drop it.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
    wc.lpfnWndProc = our_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kControlClass;
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

std::unique_ptr<OurWindow> create_our_window(const wchar_t* class_name, DWORD style) {
  auto w = std::make_unique<OurWindow>();
  CreateWindowExW(WS_EX_APPWINDOW, class_name, L"Korvane Wallpaper", style, 50, 50, 400, 300, nullptr,
                  nullptr, GetModuleHandleW(nullptr), w.get());
  return w;
}

// --- The shell's side: its own thread, its own windows --------------------

constexpr UINT kRunJob = WM_APP + 1;
constexpr UINT kHang = WM_APP + 2;
constexpr UINT kPrompt = 0x052C;
constexpr int kLeft = -10, kTop = -10, kWidth = 600, kHeight = 450;

// A visible top-level shell window that never takes activation: wine hands
// activated windows to the X window manager, and with none under Xvfb every
// teardown of one waits two seconds for it.
HWND shell_top_level(const wchar_t* class_name) {
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, class_name, nullptr, WS_POPUP, kLeft, kTop, kWidth, kHeight, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  return h;
}

LRESULT CALLBACK shell_procedure(HWND h, UINT message, WPARAM w, LPARAM l);

// Runs shell windows on a thread of their own, so our calls cross threads as
// they cross processes on Windows, and the shell can hang or restart.
class ShellThread {
 public:
  explicit ShellThread(Layout answer) : answer_(answer) {
    static bool registered = [] {
      for (const wchar_t* name : {L"Progman", L"SHELLDLL_DefView", L"WorkerW", L"KorvaneTestShellJobs"}) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = shell_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = name;
        if (!RegisterClassExW(&wc)) return false;
      }
      return true;
    }();
    EXPECT_TRUE(registered);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
      jobs_ = CreateWindowExW(0, L"KorvaneTestShellJobs", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(jobs_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      SetEvent(ready);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    run([this] {
      progman = shell_top_level(L"Progman");
      SetWindowLongPtrW(progman, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      icons = CreateWindowExW(answer_ == Layout::Raised ? WS_EX_LAYERED : 0, L"SHELLDLL_DefView", nullptr,
                              WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight, progman, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    });
  }

  ~ShellThread() {
    release();
    run([this] {
      for (HWND h : {worker, icons_host, progman})
        if (h) DestroyWindow(h);
      DestroyWindow(jobs_);
      PostQuitMessage(0);
    });
    thread_.join();
    if (hang_) CloseHandle(hang_);
  }

  // Runs a job on the shell thread and waits; while we wait, the messages the
  // shell thread sends to our windows are still delivered to them.
  void run(std::function<void()> job) { SendMessageW(jobs_, kRunJob, 0, reinterpret_cast<LPARAM>(&job)); }

  // The shell stops pumping messages until released; returns once it has.
  void hang() {
    hang_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostMessageW(jobs_, kHang, reinterpret_cast<WPARAM>(entered), reinterpret_cast<LPARAM>(hang_));
    WaitForSingleObject(entered, INFINITE);
    CloseHandle(entered);
  }
  void release() {
    if (hang_) SetEvent(hang_);
  }

  // What the shell does when asked for its WorkerW windows, once.
  void answer_prompt() {
    if (worker != nullptr) return;
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (answer_ == Layout::Raised) {
      worker = CreateWindowExW(0, L"WorkerW", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight, progman,
                               nullptr, module, nullptr);
      SetWindowPos(worker, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
      // The icons view moves into a new top-level WorkerW; a second one, below
      // it and above Progman, takes the wallpaper.
      worker = shell_top_level(L"WorkerW");
      icons_host = shell_top_level(L"WorkerW");
      SetParent(icons, icons_host);
      SetWindowPos(worker, icons_host, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      SetWindowPos(progman, worker, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      // Wine briefly restacks freshly shown top-level windows while their
      // first paint is processed; painted later, after the reply, the order
      // would flicker under the probes that follow. Paint before answering.
      for (HWND h : {icons_host, worker, progman}) RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
  }

  HWND progman = nullptr;
  HWND icons = nullptr;
  HWND worker = nullptr;
  HWND icons_host = nullptr;
  std::atomic<int> prompts{0};

 private:
  Layout answer_;
  std::thread thread_;
  HWND jobs_ = nullptr;
  HANDLE hang_ = nullptr;
};

LRESULT CALLBACK shell_procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
  auto* shell = reinterpret_cast<ShellThread*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (shell != nullptr) {
    if (message == kRunJob) {
      (*reinterpret_cast<std::function<void()>*>(l))();
      return 0;
    }
    if (message == kHang) {
      SetEvent(reinterpret_cast<HANDLE>(w));
      WaitForSingleObject(reinterpret_cast<HANDLE>(l), INFINITE);
      return 0;
    }
    if (message == kPrompt && h == shell->progman) {
      ++shell->prompts;
      shell->answer_prompt();
      return 0;
    }
  }
  return DefWindowProcW(h, message, w, l);
}

// --- Tests ------------------------------------------------------------------

class RealDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    register_control_class();
    control = create_our_window(kControlClass, WS_OVERLAPPEDWINDOW);
    ASSERT_NE(control->hwnd, nullptr);
    auto cls = windows::wallpaper_class(desktop, control.get());
    ASSERT_TRUE(cls.ok()) << cls.error();
    wallpaper = create_our_window(L"VantrelWallpaperLayer", WS_POPUP | WS_CLIPSIBLINGS | WS_CAPTION);
    ASSERT_NE(wallpaper->hwnd, nullptr);
  }

  windows::Win32Desktop& desktop = windows::system_desktop();
  std::unique_ptr<OurWindow> control;
  std::unique_ptr<OurWindow> wallpaper;
};

TEST_F(RealDesktop, WithoutAShell) {
  ASSERT_EQ(FindWindowW(L"Progman", nullptr), nullptr);
  EXPECT_EQ(windows::attach(desktop, *wallpaper, kDisplay).error(), "Explorer desktop is unavailable");
  EXPECT_FALSE(windows::healthy(desktop, *wallpaper));
  EXPECT_EQ(windows::reveal(desktop, *wallpaper).error(), "Desktop attachment is no longer valid");
  EXPECT_EQ(windows::presentation_error(desktop, *wallpaper), "海报未连接到可显示的桌面层。");
  EXPECT_EQ(korvane::json::dump_compact(windows::desktop_diagnostic(desktop)), R"({"error":"桌面服务暂不可用。"})");
}

class Attach : public RealDesktop, public ::testing::WithParamInterface<Layout> {};

TEST_P(Attach, BehindATestMadeIconsView) {
  ShellThread shell(GetParam());
  auto r = windows::attach(desktop, *wallpaper, kDisplay);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(shell.prompts.load(), 2);
  HWND expected_parent = GetParam() == Layout::Raised ? shell.progman : shell.worker;
  EXPECT_EQ(GetAncestor(wallpaper->hwnd, GA_PARENT), expected_parent);
  if (GetParam() == Layout::Raised) {
    EXPECT_EQ(GetWindow(shell.icons, GW_HWNDNEXT), wallpaper->hwnd);
    EXPECT_EQ(GetWindow(wallpaper->hwnd, GW_HWNDNEXT), shell.worker);
  }
  RECT frame{};
  GetWindowRect(wallpaper->hwnd, &frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  EXPECT_EQ(frame.right, 320);
  EXPECT_EQ(frame.bottom, 240);

  EXPECT_TRUE(windows::healthy(desktop, *wallpaper));
  EXPECT_FALSE(IsWindowVisible(wallpaper->hwnd));
  EXPECT_EQ(windows::presentation_error(desktop, *wallpaper), "桌面海报尚未显示。");
  auto shown = windows::reveal(desktop, *wallpaper);
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(windows::presentation_error(desktop, *wallpaper), std::nullopt);

  auto d = windows::diagnostic(desktop, *wallpaper);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.value()["attached"], true);
  EXPECT_EQ(d.value()["presented"], true);
  EXPECT_EQ(d.value()["class"], "VantrelWallpaperLayer");
  EXPECT_EQ(d.value()["layout"], GetParam() == Layout::Raised ? "raised" : "classic");
  EXPECT_EQ(d.value()["layeredAlpha"], 255);
  EXPECT_EQ(d.value()["classStyle"], CS_HREDRAW | CS_VREDRAW);

  auto facts = windows::desktop_diagnostic(desktop);
  EXPECT_EQ(facts["progmanHwnd"], of(shell.progman));
  EXPECT_TRUE(facts["error"].is_null());
  EXPECT_EQ(facts["selected"]["layout"], GetParam() == Layout::Raised ? "raised" : "classic");
  wallpaper->close();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Attach, ::testing::Values(Layout::Classic, Layout::Raised),
                         [](const auto& info) {
                           return std::string(info.param == Layout::Raised ? "Raised" : "Classic");
                         });

TEST_F(RealDesktop, AHungShellCostsItsTimeoutsOnly) {
  ShellThread shell(Layout::Raised);
  shell.run([&] { shell.answer_prompt(); });
  shell.hang();
  auto r = windows::attach(desktop, *wallpaper, kDisplay);
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(windows::healthy(desktop, *wallpaper));
  EXPECT_EQ(shell.prompts.load(), 0);
  shell.release();
  wallpaper->close();
}

// Wine may hand the destruction of a child that this thread owns back to this
// thread as a posted message; let it arrive (bounded) before looking.
void pump_until_gone(HWND window) {
  for (int round = 0; round < 500 && IsWindow(window); ++round) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (IsWindow(window)) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

TEST_F(RealDesktop, AShellRestartThatDestroysOurWindowIsSurvived) {
  ShellThread shell(Layout::Classic);
  ASSERT_TRUE(windows::attach(desktop, *wallpaper, kDisplay).ok());
  ASSERT_TRUE(windows::reveal(desktop, *wallpaper).ok());
  HWND stale = wallpaper->hwnd;

  // A framework that does not notice keeps the dead handle.
  struct Stale final : windows::FrameworkWindow {
    Handle h;
    korvane::Result<Handle> native_handle() override { return h; }
    korvane::Result<void> ignore_cursor_events() override { return korvane::success(); }
  } kept;
  kept.h = of(stale);

  shell.run([&] {
    DestroyWindow(shell.worker);  // takes our child window with it
    shell.worker = nullptr;
  });
  pump_until_gone(stale);
  EXPECT_FALSE(IsWindow(stale));
  EXPECT_EQ(wallpaper->destroyed, 1);
  EXPECT_EQ(wallpaper->hwnd, nullptr);

  EXPECT_FALSE(windows::healthy(desktop, *wallpaper));
  EXPECT_EQ(windows::presentation_error(desktop, *wallpaper), "桌面海报窗口不可用。");
  EXPECT_FALSE(windows::healthy(desktop, kept));
  EXPECT_EQ(windows::presentation_error(desktop, kept), "海报未连接到可显示的桌面层。");
  EXPECT_EQ(windows::reveal(desktop, kept).error(), "Desktop attachment is no longer valid");
  auto d = windows::diagnostic(desktop, kept);
  ASSERT_FALSE(d.ok());
  EXPECT_FALSE(d.error().empty());

  wallpaper->close();  // no second destroy
  EXPECT_EQ(wallpaper->destroyed, 1);
}

TEST_F(RealDesktop, WallpaperClassIsACopyThatRoutesByHandle) {
  WNDCLASSEXW made{};
  made.cbSize = sizeof(made);
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"VantrelWallpaperLayer", &made));
  EXPECT_EQ(made.lpfnWndProc, &our_procedure);
  EXPECT_EQ(made.style, UINT{CS_HREDRAW | CS_VREDRAW});
  EXPECT_EQ(GetClassLongPtrW(wallpaper->hwnd, GCL_STYLE) & (CS_OWNDC | CS_CLASSDC), 0u);

  // A later call finds the class instead of registering it again.
  auto again = windows::wallpaper_class(desktop, control.get());
  EXPECT_EQ(again.value(), "VantrelWallpaperLayer");

  constexpr UINT kPing = WM_APP + 7;
  control->received.clear();
  wallpaper->received.clear();
  SendMessageW(wallpaper->hwnd, kPing, 0, 0);
  EXPECT_EQ(std::count(wallpaper->received.begin(), wallpaper->received.end(), kPing), 1);
  EXPECT_EQ(std::count(control->received.begin(), control->received.end(), kPing), 0);

  EXPECT_EQ(windows::wallpaper_class(desktop, nullptr).error(), "控制窗口尚未就绪。");
}

TEST_F(RealDesktop, DiagnosticStyleWordsAreUnsigned) {
  auto d = windows::diagnostic(desktop, *wallpaper);  // still a top-level popup
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_TRUE(d.value()["childStyle"].is_number_unsigned());
  EXPECT_GE(d.value()["childStyle"].get<std::uint64_t>(), 0x80000000u);
  EXPECT_LE(d.value()["childStyle"].get<std::uint64_t>(), 0xFFFFFFFFu);
  EXPECT_EQ(d.value()["parentHwnd"], of(GetDesktopWindow()));
  EXPECT_EQ(d.value()["attached"], false);
  EXPECT_TRUE(d.value()["layout"].is_null());
}

TEST(RealDisplays, EveryMonitorIsListed) {
  auto r = windows::displays(windows::system_desktop());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(r.value().empty());
  int primaries = 0;
  for (const auto& display : r.value()) {
    SCOPED_TRACE(display.id);
    EXPECT_EQ(display.id.rfind("win-", 0), 0u);
    EXPECT_GT(display.id.size(), 4u);
    EXPECT_FALSE(display.name.empty());
    EXPECT_GE(display.scale_factor, 1.0);
    EXPECT_GT(display.width, 0);
    EXPECT_GT(display.height, 0);
    primaries += display.primary ? 1 : 0;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(r.value().size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
}

}  // namespace

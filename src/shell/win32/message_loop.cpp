#include "shell/win32/message_loop.h"

#include "shell/win32/system_text.h"

namespace korvane::shell::win32 {
namespace {

constexpr const wchar_t* kClass = L"KorvaneUiExecutor";
constexpr UINT kRunJobs = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = instance;
  type.lpszClassName = kClass;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(last_error("RegisterClassExW"));
  HWND window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window) return fail(last_error("CreateWindowExW"));
  std::unique_ptr<MessageLoop> loop(new MessageLoop(window));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  return loop;
}

MessageLoop::~MessageLoop() {
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

std::function<void()> MessageLoop::waker() const {
  // Posting to a window that is gone fails harmlessly; the executor is
  // closed by then and its waiters have their answer.
  HWND window = window_;
  return [window] { PostMessageW(window, kRunJobs, 0, 0); };
}

void MessageLoop::attach(std::shared_ptr<UiExecutor> ui) { ui_ = ui; }

void MessageLoop::run() {
  running_ = true;
  MSG message;
  while (running_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
}

// quit() runs on the UI thread, inside a message the loop dispatched, so
// the loop sees the flag as soon as that message returns; no quit message is
// posted that could outlive this loop.
void MessageLoop::quit() { running_ = false; }

LRESULT CALLBACK MessageLoop::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJobs) {
    auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop)
      if (auto ui = loop->ui_.lock()) ui->run_pending();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace korvane::shell::win32

#pragma once

// The UI thread's message loop and the message-only window that carries the
// UI executor's jobs to it: a job posted from any thread wakes the loop with
// one posted message, and the window runs the queue on the UI thread.

#include <windows.h>

#include <functional>
#include <memory>

#include "result.h"
#include "shell/ui_executor.h"

namespace korvane::shell::win32 {

class MessageLoop {
 public:
  // On the thread that becomes the UI thread.
  static Result<std::unique_ptr<MessageLoop>> create();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // What the UI executor calls when a job arrives; any thread.
  std::function<void()> waker() const;
  void attach(std::shared_ptr<UiExecutor> ui);

  // Runs until quit(); UI thread.
  void run();
  // UI thread.
  void quit();
  bool running() const { return running_; }

 private:
  explicit MessageLoop(HWND window) : window_(window) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_;
  std::weak_ptr<UiExecutor> ui_;
  bool running_ = false;
};

}  // namespace korvane::shell::win32

// The start-up thread on Windows: CreateThread takes the stack size directly.
#include "platform/win32/context_thread.h"

#include <windows.h>

#include <string>

namespace korvane::platform::win32 {

namespace {

struct Start {
  const char* name;
  const std::function<void()>* body;
};

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// SetThreadDescription exists from Windows 10 1607 on; older systems and
// wine versions without it simply leave the thread unnamed.
void name_thread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDescription>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                    : nullptr;
  if (!set) return;
  std::wstring wide;
  for (const char* c = name; *c; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  set(GetCurrentThread(), wide.c_str());
}

DWORD WINAPI thread_main(void* argument) {
  const Start& start = *static_cast<const Start*>(argument);
  name_thread(start.name);
  (*start.body)();
  return 0;
}

}  // namespace

Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  Start start{name, &body};
  // Reserve the whole stack up front; committing it page by page is the
  // system's business.
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(error_text(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return success();
}

}  // namespace korvane::platform::win32

#include "windows_system.h"

#include <windows.h>
#include <shellapi.h>

namespace korvane::compat_launcher {

std::optional<std::wstring> own_executable_path(const ModuleFileName& module_file_name) {
  // Paths can exceed MAX_PATH; a filled buffer means the path was cut short,
  // so grow until it fits. The system's own limit ends the loop.
  constexpr std::size_t kLongestPath = 32768;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = module_file_name(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() > kLongestPath) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::vector<std::wstring>> received_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return std::nullopt;
  std::vector<std::wstring> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return arguments;
}

std::optional<std::wstring> own_executable_path() {
  return own_executable_path([](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
}

bool start_detached(const std::wstring& program, const std::wstring& command_line) {
  std::wstring writable = command_line;  // CreateProcessW may modify the buffer
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Inherit environment, working folder and handles; pass no flags.
  if (!CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void show_launch_error() {
  MessageBoxW(nullptr, L"请完整解压 Korvane 更新包。korvane-desktop.exe 必须与旧入口放在同一文件夹。", L"Korvane",
              MB_OK | MB_ICONERROR);
}

System windows_system() {
  return System{[] { return own_executable_path(); }, received_arguments, start_detached, show_launch_error};
}

}  // namespace korvane::compat_launcher

// Stands in for korvane-desktop.exe beside the launcher under test. It writes
// what it was started with to record.json in its own folder, as UTF-8 JSON,
// then waits for the test's release event so the test can see that the
// launcher did not wait for it.

#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <string>

#include "compat-launcher/utf8.h"

using korvane::testing::utf8;

namespace {

std::wstring own_folder() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length);
  return value;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  nlohmann::json record;
  record["commandLine"] = utf8(GetCommandLineW());
  record["crtArgs"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) record["crtArgs"].push_back(utf8(argv[i]));
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  record["shellArgs"] = nlohmann::json::array();
  for (int i = 1; i < count; ++i) record["shellArgs"].push_back(utf8(parsed[i]));
  LocalFree(parsed);

  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  record["cwd"] = utf8(cwd);
  record["probe"] = utf8(variable(L"KORVANE_STANDIN_PROBE"));
  record["pid"] = GetCurrentProcessId();

  const char line[] = "stand-in output\n";
  DWORD written = 0;
  record["stdoutWritten"] =
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr) != FALSE;

  // Written under another name and renamed, so the test never reads half a file.
  std::wstring folder = own_folder();
  std::wstring partial = folder + L"record.json.partial";
  std::string text = record.dump();
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(partial.c_str(), (folder + L"record.json").c_str(), MOVEFILE_REPLACE_EXISTING);

  std::wstring release = variable(L"KORVANE_STANDIN_RELEASE");
  if (!release.empty()) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
    if (event != nullptr) {
      WaitForSingleObject(event, 60'000);
      CloseHandle(event);
    }
  }
  return 0;
}

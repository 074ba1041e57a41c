/*
 * Binds the core's system-dependent functions to one platform, chosen when the program is
 * compiled. Both halves define the same set of functions, so callers need no condition of their
 * own; a function added to one half must be added to the other. The thread, data folder and data
 * protection functions mostly forward their arguments. The startup methods keep no backend between
 * calls: each builds one, runs a single operation on it and lets it go.
 */
#include "backends.h"

#include "context.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "platform/startup.h"

#ifdef _WIN32
#include "platform/startup/windows.h"
#include "platform/win32/app_data.h"
#include "platform/win32/context_thread.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/registry.h"
#else
#include "platform/linux/app_data.h"
#include "platform/linux/context_thread.h"
#include "platform/linux/xdg_autostart.h"
#endif

namespace korvane {

#ifdef _WIN32

// The qualified name matters: an unqualified call would find this very function and recurse.
Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  return platform::win32::run_on_thread(name, stack_bytes, body);
}

namespace platform {
DataProtection* user_data_protection() { return win32::user_data_protection(); }
// Qualified with win32 for the same reason, as the platform's function has the same name and
// parameters.
Result<std::filesystem::path> application_data_folder(std::string_view identifier) {
  return win32::application_data_folder(identifier);
}
}  // namespace platform

namespace startup {
namespace {
// Opens the user's registry, runs one operation on a backend over it and returns the operation's
// own result type. Both registry and backend are locals that end with the call, so an operation
// must not return anything that refers to them.
template <class Operation>
auto on_user_registry(Operation operation) {
  auto registry = windows::user_registry();
  windows::RegistryBackend backend(*registry, windows::executable_path);
  return operation(backend);
}
}  // namespace

// The lambda takes the general Backend interface, so the five methods differ only in the member
// they call.
Result<bool> SystemBackend::registered() {
  return on_user_registry([](Backend& b) { return b.registered(); });
}
Result<void> SystemBackend::enable() {
  return on_user_registry([](Backend& b) { return b.enable(); });
}
Result<void> SystemBackend::disable() {
  return on_user_registry([](Backend& b) { return b.disable(); });
}
Result<std::optional<bool>> SystemBackend::legacy_registered() {
  return on_user_registry([](Backend& b) { return b.legacy_registered(); });
}
Result<void> SystemBackend::remove_legacy() {
  return on_user_registry([](Backend& b) { return b.remove_legacy(); });
}
}  // namespace startup

#else

Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  return platform::posix::run_on_thread(name, stack_bytes, body);
}

namespace platform {
// A file key or a key derived from something the same user can read would
// sit beside what it locks and protect nothing, so Linux honestly has none.
DataProtection* user_data_protection() { return nullptr; }
Result<std::filesystem::path> application_data_folder(std::string_view identifier) {
  return xdg_application_data_folder(identifier);
}
}  // namespace platform

namespace startup {
namespace {
// Looks up the autostart folder anew for each operation. When there is no folder to be had, the
// failure becomes the answer of whichever method asked, and no backend is built.
Result<xdg::AutostartBackend> system_autostart() {
  return xdg::AutostartBackend(TRY(xdg::autostart_folder()), xdg::executable_path);
}
}  // namespace

// The backend is a temporary that lasts until the end of the statement, long enough for the one
// call made on it.
Result<bool> SystemBackend::registered() { return TRY(system_autostart()).registered(); }
Result<void> SystemBackend::enable() { return TRY(system_autostart()).enable(); }
Result<void> SystemBackend::disable() { return TRY(system_autostart()).disable(); }
Result<std::optional<bool>> SystemBackend::legacy_registered() { return TRY(system_autostart()).legacy_registered(); }
Result<void> SystemBackend::remove_legacy() { return TRY(system_autostart()).remove_legacy(); }
}  // namespace startup

#endif

}  // namespace korvane

#pragma once

// One running instance per identifier in the user's session. The first
// process holds a named mutex and a hand-over window (message-only, found by
// class and the identifier); a later one sends it its arguments and working
// folder with WM_COPYDATA and ends. Both sides check that the other window
// belongs to a process of the same user, and the message is size-bounded.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace korvane::shell::win32 {

inline constexpr const wchar_t* kHandoverClass = L"KorvaneHandover";
inline constexpr std::size_t kMaxHandover = 1 << 20;
// Marks a WM_COPYDATA as a hand-over ("KVHO").
inline constexpr ULONG_PTR kHandoverTag = 0x4B56484F;

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The hand-over's text, and back; none for anything that is not a hand-over.
std::string handover_text(const Handover& handover);
std::optional<Handover> parse_handover(std::string_view text);

class InstanceGuard {
 public:
  // Becomes the running instance (creating the hand-over window on the
  // calling thread, the UI thread), or hands `mine` to the one that runs and
  // answers no guard.
  static Result<std::optional<InstanceGuard>> claim(std::string_view identifier, const Handover& mine);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // Hand-overs that arrive before accept() are kept and delivered then, in
  // order; later ones are delivered as they come. UI thread.
  void accept(std::function<void(Handover)> receive);

 private:
  InstanceGuard(HANDLE mutex, HWND window);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void release();

  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  struct Inbox;
  std::unique_ptr<Inbox> inbox_;
};

// Whether the process that owns `window` runs as the same user as this one.
bool same_user_window(HWND window);

}  // namespace korvane::shell::win32

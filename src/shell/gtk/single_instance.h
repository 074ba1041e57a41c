#pragma once

// One running instance per user and identifier. The first process listens on
// a per-user local socket; a later one hands it its arguments and working
// folder and ends.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace korvane::shell::gtk {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;

  friend bool operator==(const Handover&, const Handover&) = default;
};

// A hand-over is a few arguments; a longer message is not one of ours.
inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;

// The message a second launch sends, and the running instance's reading of
// one: none for anything but {"args": [strings], "cwd": string}.
std::string handover_text(const Handover& handover);
std::optional<Handover> parse_handover(std::string_view text);

class InstanceGuard {
 public:
  // Becomes the running instance, or hands `mine` to the one that runs and
  // answers no guard. Once the running instance is reached the hand-over
  // counts as made, even when that instance stops reading early: what it
  // cannot take (a message over the limit) it drops.
  static Result<std::optional<InstanceGuard>> claim(std::string_view identifier, const Handover& mine);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // The listening socket, to watch for readability.
  int fd() const { return fd_; }
  // Reads one waiting hand-over, giving the peer at most two seconds for the
  // whole message. Answers nothing for a connection of another user, one that
  // sent no valid hand-over in time, or when none waits.
  std::optional<Handover> accept_one();

  // Reads hand-overs on a thread of its own until stop() or the guard's end,
  // so a slow or stalled peer never holds up the thread that runs the event
  // loop; each valid hand-over is given to `deliver` on that reading thread.
  void listen(std::function<void(Handover)> deliver);
  // Ends the reading thread, abandoning a hand-over being read; a no-op when
  // none runs.
  void stop();

 private:
  struct Reader;
  explicit InstanceGuard(int fd);
  int fd_ = -1;
  std::unique_ptr<Reader> reader_;
};

}  // namespace korvane::shell::gtk

#pragma once

// One running instance per user and identifier. The first process listens on
// a per-user local socket; a later one hands it its arguments and working
// folder and ends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace korvane::shell::gtk {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceGuard {
 public:
  // Becomes the running instance, or hands `mine` to the one that runs and
  // answers no guard.
  static Result<std::optional<InstanceGuard>> claim(std::string_view identifier, const Handover& mine);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // The listening socket, to watch for readability.
  int fd() const { return fd_; }
  // Reads one waiting hand-over. Answers nothing for a connection of another
  // user, one that sent no valid hand-over, or when none waits.
  std::optional<Handover> accept_one();

 private:
  explicit InstanceGuard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace korvane::shell::gtk

#include "shell/gtk/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "json.h"

namespace korvane::shell::gtk {
namespace {

// A hand-over is a few arguments; anything larger is not one of ours.
constexpr std::size_t kMaxHandover = 1 << 20;
constexpr int kReadTimeoutMs = 2000;

// An abstract socket: no file to go stale after a crash. Abstract names are
// visible to every user, so both ends check the other's user id.
sockaddr_un socket_address(std::string_view identifier, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = std::string(identifier) + ".instance." + std::to_string(getuid());
  name = name.substr(0, sizeof(address.sun_path) - 2);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<void> hand_over(int fd, const Handover& mine) {
  json::Json message = {{"args", mine.args}, {"cwd", mine.cwd}};
  if (!write_all(fd, json::dump_compact(message))) return fail(os_error("Could not reach the running instance"));
  shutdown(fd, SHUT_WR);
  // Wait until the running instance has read it all and closed its end.
  pollfd wait{fd, POLLIN, 0};
  (void)poll(&wait, 1, kReadTimeoutMs);
  return success();
}

std::optional<Handover> read_handover(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kReadTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxHandover) return std::nullopt;
  }
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::nullopt;
  const json::Json& args = json::member(parsed.value(), "args");
  const json::Json& cwd = json::member(parsed.value(), "cwd");
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  Handover handover{{}, cwd.get<std::string>()};
  for (const auto& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  return handover;
}

}  // namespace

Result<std::optional<InstanceGuard>> InstanceGuard::claim(std::string_view identifier, const Handover& mine) {
  socklen_t length = 0;
  sockaddr_un address = socket_address(identifier, length);
  // Two attempts cover a race with another instance starting at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return fail(os_error("Could not create the single-instance socket"));
    if (connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      if (!same_user(client)) {
        close(client);
        return fail("Another user holds this program's single-instance name");
      }
      auto sent = hand_over(client, mine);
      close(client);
      if (!sent) return fail(sent.error());
      return std::optional<InstanceGuard>();
    }
    close(client);

    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return fail(os_error("Could not create the single-instance socket"));
    if (bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      if (listen(server, 8) != 0) {
        close(server);
        return fail(os_error("Could not listen for a second launch"));
      }
      return std::optional<InstanceGuard>(InstanceGuard(server));
    }
    int error = errno;
    close(server);
    if (error != EADDRINUSE) {
      errno = error;
      return fail(os_error("Could not claim the single-instance name"));
    }
  }
  return fail("Could not claim the single-instance name: it is held but does not answer");
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Handover> InstanceGuard::accept_one() {
  int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return std::nullopt;
  std::optional<Handover> handover;
  if (same_user(peer)) handover = read_handover(peer);
  close(peer);
  return handover;
}

}  // namespace korvane::shell::gtk

#include "shell/gtk/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "json.h"

namespace korvane::shell::gtk {
namespace {

// The time a peer has for its whole message, and the time a second launch
// waits for the running instance to take it.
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

void hand_over(int fd, const Handover& mine) {
  if (!write_all(fd, handover_text(mine))) return;
  shutdown(fd, SHUT_WR);
  // Wait until the running instance has read it all and closed its end.
  pollfd wait{fd, POLLIN, 0};
  (void)poll(&wait, 1, kReadTimeoutMs);
}

// The whole message within kReadTimeoutMs, however the peer spreads it out;
// none when it takes longer, grows past the limit, or `stop_fd` (when given)
// becomes readable meanwhile.
std::optional<std::string> read_message(int fd, int stop_fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int count = poll(ready, stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (stop_fd >= 0 && ready[1].revents != 0)) return std::nullopt;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxHandoverBytes) return std::nullopt;
  }
}

std::optional<Handover> accept_from(int listener, int stop_fd) {
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return std::nullopt;
  std::optional<Handover> handover;
  if (same_user(peer)) {
    if (auto text = read_message(peer, stop_fd)) handover = parse_handover(*text);
  }
  close(peer);
  return handover;
}

}  // namespace

std::string handover_text(const Handover& handover) {
  return json::dump_compact(json::Json{{"args", handover.args}, {"cwd", handover.cwd}});
}

std::optional<Handover> parse_handover(std::string_view text) {
  if (text.size() > kMaxHandoverBytes) return std::nullopt;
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

// The reading thread and the pipe that ends it.
struct InstanceGuard::Reader {
  int wake[2] = {-1, -1};
  std::thread thread;

  ~Reader() {
    if (thread.joinable()) {
      (void)!write(wake[1], "x", 1);
      thread.join();
    }
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }
};

InstanceGuard::InstanceGuard(int fd) : fd_(fd) {}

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
      // The running instance was reached: whatever it makes of the message
      // (it stops reading one over the limit), this launch is done.
      hand_over(client, mine);
      close(client);
      return std::optional<InstanceGuard>();
    }
    close(client);

    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return fail(os_error("Could not create the single-instance socket"));
    if (bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      if (::listen(server, 8) != 0) {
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

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : fd_(other.fd_), reader_(std::move(other.reader_)) {
  other.fd_ = -1;
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    reader_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    reader_ = std::move(other.reader_);
    other.fd_ = -1;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  reader_.reset();  // the thread ends before the socket it watches closes
  if (fd_ >= 0) close(fd_);
}

std::optional<Handover> InstanceGuard::accept_one() { return accept_from(fd_, -1); }

void InstanceGuard::listen(std::function<void(Handover)> deliver) {
  if (reader_ || fd_ < 0) return;
  auto reader = std::make_unique<Reader>();
  if (pipe2(reader->wake, O_CLOEXEC) != 0) return;
  const int listener = fd_;
  const int stop_fd = reader->wake[0];
  reader->thread = std::thread([listener, stop_fd, deliver = std::move(deliver)] {
    for (;;) {
      pollfd ready[2] = {{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if (ready[0].revents & POLLIN) {
        if (auto handover = accept_from(listener, stop_fd)) deliver(std::move(*handover));
      }
    }
  });
  reader_ = std::move(reader);
}

void InstanceGuard::stop() { reader_.reset(); }

}  // namespace korvane::shell::gtk

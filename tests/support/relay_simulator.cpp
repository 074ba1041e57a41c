/*
 * Runs a small HTTP server on its own thread, so a test can script the answers a client gets and
 * inspect what it sent. The constructor opens the listener and starts serve(), which accepts a
 * connection, wraps it in a Stream, parses one request, records it under the mutex and calls the
 * handler on that same thread. Connections are therefore handled strictly one after another, and a
 * handler that blocks delays both the next client and the destructor. Stream hides whether bytes
 * pass through TLS or a plain socket, and closes the connection when it goes out of scope.
 */
#include "support/relay_simulator.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvane::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
// A timeout and a failed poll both give false. On a listening socket, readable means that a
// connection waits to be accepted.
bool readable(Socket s, int milliseconds) {
  WSAPOLLFD entry{s, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, milliseconds) > 0;
}
void receive_timeout(Socket s, int milliseconds) {
  DWORD value = static_cast<DWORD>(milliseconds);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
bool readable(Socket s, int milliseconds) {
  pollfd entry{s, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) > 0;
}
void receive_timeout(Socket s, int milliseconds) {
  // Splits into whole seconds and microseconds: 1500 ms becomes {1, 500000}.
  timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}
#endif

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

class Stream final : public SimulatorConnection {
 public:
#ifdef _WIN32
  explicit Stream(Socket socket) : socket_(socket) {}
#else
  Stream(Socket socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
#endif
  ~Stream() override {
#ifndef _WIN32
    // The TLS closing message still needs the open socket, so this comes before close_socket.
    // SSL_free leaves a descriptor given through SSL_set_fd open.
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
#endif
    close_socket(socket_);
  }

  int read(char* buffer, int size) {
#ifndef _WIN32
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, size);
#endif
    return static_cast<int>(::recv(socket_, buffer, size, 0));
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Keeps each length within an int. A body of 150000 bytes goes out as 65536, 65536 and 18928
      // when each send takes its whole chunk; a shorter send just moves the view less far.
      int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
      int sent;
#ifndef _WIN32
      if (ssl_ != nullptr) sent = SSL_write(ssl_, bytes.data(), chunk);
      else
#endif
        sent = static_cast<int>(::send(socket_, bytes.data(), chunk, 0));
      if (sent <= 0) return;  // the client went away; the test sees what it got
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void hold() override {
    // Replaces the shorter limit set in serve(). It applies to each receive, and whatever arrives
    // is thrown away.
    receive_timeout(socket_, 20'000);
    char buffer[4096];
    while (read(buffer, sizeof buffer) > 0) {
    }
  }

  // The request head and a Content-Length body; nullopt when the client sent
  // no complete request.
  std::optional<SimulatedRequest> read_request() {
    std::string data;
    std::size_t head_end;
    char buffer[16384];
    // Searches all the data gathered so far, so a blank line split between two reads is still
    // found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      int got = read(buffer, sizeof buffer);
      if (got <= 0 || data.size() > (1 << 20)) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    SimulatedRequest request;
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    // The target is what lies between the first and the last space: "GET /a HTTP/1.1" has them at
    // 3 and 6, which gives "GET" and the two characters "/a". A line with fewer than two spaces is
    // rejected.
    std::size_t space1 = first.find(' '), space2 = first.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
    request.method = std::string(first.substr(0, space1));
    request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
    // line_end is the end of the line already handled. The head was cut before its blank line, so
    // the last header has no line break: find gives npos, substr takes the rest, and the loop ends
    // after it.
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    std::size_t length = 0;
    if (auto value = request.header("content-length")) length = std::stoul(*value);
    // The last read may have gone past the head, so the body begins with those bytes and the loop
    // fetches only what is missing.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      int got = read(buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

 private:
  Socket socket_;
#ifndef _WIN32
  SSL* ssl_ = nullptr;
#endif
};

}  // namespace

// Compares exactly, so `name` must be in lower case like the stored names. The first of several
// equal headers wins.
std::optional<std::string> SimulatedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

void SimulatorConnection::answer(int status, std::string_view body, std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Simulated\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // True to serve(), which reads one request per connection and then drops it.
  head += "Connection: close\r\n";
  head += extra_headers;
  head += "\r\n";
  write(head);
  write(body);
}

#ifndef _WIN32
SimulatorCertificate make_test_certificate(const std::filesystem::path& folder, std::string_view name,
                                           std::string_view subject_alt_name) {
  SimulatorCertificate made{folder / (std::string(name) + "-cert.pem"), folder / (std::string(name) + "-key.pem")};
  // -nodes leaves the key unencrypted, so the simulator can load it without a passphrase.
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                        " -subj '/CN=" + std::string(name) + "' -addext 'subjectAltName=" +
                        std::string(subject_alt_name) + "' -keyout '" + made.key.string() + "' -out '" +
                        made.certificate.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return made;
}
#endif

struct RelaySimulator::Impl {
  Socket listener = kNoSocket;
#ifndef _WIN32
  SSL_CTX* tls = nullptr;
#endif
};

RelaySimulator::RelaySimulator(SimulatorHandler handler, std::optional<SimulatorCertificate> tls)
    : handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  if (tls) throw std::runtime_error("the Windows simulator speaks plain HTTP only");
#else
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  if (tls) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(impl_->tls, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the simulator cannot load its certificate");
  }
#endif
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below; simulators can so
  // run side by side.
  address.sin_port = 0;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 8) != 0)
    throw std::runtime_error("the simulator cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener and the TLS context at once.
  thread_ = std::thread([this] { serve(); });
}

RelaySimulator::~RelaySimulator() {
  stop_ = true;
  // serve() sees stop_ within about 50 ms when idle. The join must come before the listener and
  // context are released, as the thread uses both.
  thread_.join();
  close_socket(impl_->listener);
#ifndef _WIN32
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
#endif
}

std::string RelaySimulator::origin() const {
#ifdef _WIN32
  const char* scheme = "http";
#else
  const char* scheme = impl_->tls != nullptr ? "https" : "http";
#endif
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SimulatedRequest> RelaySimulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RelaySimulator::serve() {
  while (!stop_) {
    if (!readable(impl_->listener, 50)) continue;
    Socket client = ::accept(impl_->listener, nullptr, nullptr);
    if (client == kNoSocket) continue;
    // Set before the handshake, so a silent client cannot hold up the thread there or in
    // read_request().
    receive_timeout(client, 5'000);
#ifdef _WIN32
    Stream stream(client);
#else
    SSL* ssl = nullptr;
    if (impl_->tls != nullptr) {
      ssl = SSL_new(impl_->tls);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) != 1) {  // e.g. a client that refused the certificate
        // No Stream owns these yet, so they are released by hand.
        SSL_free(ssl);
        close_socket(client);
        ERR_clear_error();
        continue;
      }
    }
    Stream stream(client, ssl);
#endif
    std::optional<SimulatedRequest> request = stream.read_request();
    if (!request) continue;
    {
      // Recorded before the handler answers, so a client that has its answer finds the request in
      // requests(). The lock ends before the handler runs, which may thus call requests() itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    handler_(*request, stream);
  }
}

}  // namespace korvane::testing

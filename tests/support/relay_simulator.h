#pragma once

// A stand-in relay on the loopback interface: one listening socket on
// 127.0.0.1, one connection at a time, each answered by the test's handler.
// Natively it speaks HTTPS with a certificate the test makes (openssl CLI);
// the Windows build speaks plain HTTP only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

struct SimulatedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in the order sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class SimulatorConnection {
 public:
  virtual ~SimulatorConnection() = default;
  virtual void write(std::string_view bytes) = 0;
  // Blocks until the client closes the connection (it gave up, or its
  // time-out struck), at most 20 seconds.
  virtual void hold() = 0;

  // A whole answer with Content-Length. `extra_headers` are full lines, each
  // ending in "\r\n".
  void answer(int status, std::string_view body, std::string_view extra_headers = "");
};

using SimulatorHandler = std::function<void(const SimulatedRequest&, SimulatorConnection&)>;

struct SimulatorCertificate {
  std::filesystem::path certificate;  // PEM; a self-signed certificate is its own trust anchor
  std::filesystem::path key;
};

#ifndef _WIN32
// A throw-away self-signed certificate made with the openssl CLI, for
// `subject_alt_name` such as "IP:127.0.0.1" or "DNS:relay.invalid".
SimulatorCertificate make_test_certificate(const std::filesystem::path& folder, std::string_view name,
                                           std::string_view subject_alt_name);
#endif

class RelaySimulator {
 public:
  // With a certificate it speaks TLS (native build only).
  explicit RelaySimulator(SimulatorHandler handler, std::optional<SimulatorCertificate> tls = std::nullopt);
  ~RelaySimulator();
  RelaySimulator(const RelaySimulator&) = delete;
  RelaySimulator& operator=(const RelaySimulator&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT" or "http://..."
  std::vector<SimulatedRequest> requests() const;

 private:
  struct Impl;
  void serve();

  SimulatorHandler handler_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<SimulatedRequest> requests_;
  std::thread thread_;
};

}  // namespace korvane::testing

// For tests of real TLS clients: openssl s_server on a loopback address of
// the test's network namespace, with a self-signed certificate for the names
// given, answering each request with a page of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/certificate.h"
#include "platform/testing/child_process.h"

namespace sorvanel_platform::testing {

class TlsServer {
 public:
  // Listens on `address` ("127.0.0.1", "[::1]") and `port`, its certificate
  // and key in `folder`.
  TlsServer(const std::filesystem::path& folder, const std::string& address, std::uint16_t port,
            const char* names = "DNS:secure.example") {
    const auto cert = folder / ("cert-" + std::to_string(port) + ".pem");
    const auto key = folder / ("key-" + std::to_string(port) + ".pem");
    if (!make_certificate(cert, key, names)) return;
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/openssl",
        std::vector<std::string>{"s_server", "-accept", address + ":" + std::to_string(port), "-cert", cert.string(),
                                 "-key", key.string(), "-www"},
        std::vector<std::string>{});
    std::optional<std::string> line;
    while ((line = server_->read_line()) && *line != "ACCEPT") {
    }
    listening_ = line.has_value();
  }

  // Whether it said it accepts connections.
  bool listening() const { return listening_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  bool listening_ = false;
};

}  // namespace sorvanel_platform::testing

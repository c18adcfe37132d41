#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "peer-link/relay/RelayHub.hpp"

namespace boost::asio {
class io_context;
}

namespace halvern::peer_link::relay {

// The relay server on sockets: HTTPS (TLS 1.3 only) on a TCP port, where
// "GET /relay" with "Upgrade: halvern-relay" switches the connection to the
// relay's framed protocol served by a RelayHub, and the UDP address probe.
// TLS and HTTP handshakes in progress are bounded in number and time.
//
// Runs on the given context, which the caller serves from one thread; every
// member is called from that thread. No callbacks.
class RelayServer {
 public:
  struct Config {
    std::string listenAddress = "::";  // numeric; "::" also takes IPv4
    uint16_t httpsPort = 443;          // 0: any free port
    std::optional<uint16_t> probePort = uint16_t{7842};  // nothing: no probe service
    std::string certificateFile;       // PEM chain
    std::string privateKeyFile;        // PEM
    size_t maxHandshakes = 128;
    uint64_t handshakeTimeoutMicros = 10'000'000;
    size_t maxRequestHeaderBytes = 8192;
    RelayHub::Config hub;
  };

  struct Stats {
    RelayHub::Stats hub;
    uint64_t handshakesRefused = 0;   // over maxHandshakes
    uint64_t handshakesFailed = 0;    // TLS, HTTP or upgrade failed or timed out
    uint64_t probesAnswered = 0;
    size_t writeBufferedBytes = 0;    // bytes held for writing over all clients
    size_t peakWriteBufferedBytes = 0;
  };

  // Binds both sockets and starts serving. Fails with a text when a socket
  // cannot be bound or the certificate or key cannot be loaded.
  [[nodiscard]] static std::expected<std::unique_ptr<RelayServer>, std::string> start(
      boost::asio::io_context& context, Config config, const base::Clock& clock);

  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  [[nodiscard]] uint16_t httpsPort() const;
  [[nodiscard]] std::optional<uint16_t> probePort() const;
  [[nodiscard]] Stats stats() const;
  // Stops accepting and closes every connection; pending handlers end with
  // the context's next turns.
  void stop();

  class Impl;

 private:
  explicit RelayServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace halvern::peer_link::relay

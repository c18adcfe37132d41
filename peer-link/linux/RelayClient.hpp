#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/detail/RelayFrame.hpp"

namespace boost::asio {
class io_context;
}

namespace halvern::peer_link::detail {

// One connection to a relay server: TLS (1.3, the server's certificate
// checked against `caFile` or the system's roots, and its name), the HTTP
// upgrade, the key proof, then packets to and from other endpoints' keys.
//
// Runs on the given context, served by one thread; every member is called
// from that thread. The handlers run on that thread and MAY call back into
// the client (send(), close()); after close() or onClosed no handler runs.
class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  struct Config {
    std::string url;          // "https://host[:port]"; the port defaults to 443
    std::string caFile;       // PEM roots; empty: the system's
    uint64_t timeoutMicros = 10'000'000;  // connect, TLS, upgrade and proof
    size_t maxPayloadSize = 64 * 1024;
    // Once admitted: a ping after this long without a frame from the relay,
    // and the relay counted lost (onClosed) after `silenceMicros` of none.
    uint64_t keepAliveMicros = 5'000'000;
    uint64_t silenceMicros = 15'000'000;
  };

  struct Handlers {
    std::function<void(const RelayKey& from, base::ByteView payload)> onReceive;
    std::function<void(const RelayKey& peer)> onPeerGone;
    std::function<void(const std::string& reason)> onClosed;  // once, after connect succeeded
  };

  [[nodiscard]] static std::shared_ptr<RelayClient> create(boost::asio::io_context& context, Config config,
                                                           const PeerLinkSecretKey& key, Handlers handlers);
  ~RelayClient();

  // Connects and proves the key; `done` hears the result once.
  void connect(std::function<void(std::expected<void, std::string>)> done);
  // Queues one packet for `to`; dropped when not connected.
  void send(const RelayKey& to, base::ByteView payload);
  // Sends raw bytes as they are (tests speak wrong frames with it).
  void sendRaw(base::Bytes bytes);
  void close();
  // Bytes queued for writing and not yet written.
  [[nodiscard]] size_t queuedBytes() const;
  // Stops reading from the relay (tests: a client that stops reading).
  void pauseReading();

  class Impl;

 private:
  explicit RelayClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Host and port of a relay URL ("https://h", "https://h:1", "https://[::1]:1",
// a path after them allowed); nothing for another scheme or no host.
struct RelayUrlParts {
  std::string host;
  uint16_t port = 443;
};
[[nodiscard]] std::expected<RelayUrlParts, std::string> parseRelayUrl(std::string_view url);

}  // namespace halvern::peer_link::detail

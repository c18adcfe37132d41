#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/SocketAddress.hpp"
#include "base/linux/UdpSocket.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"
#include "browser-webrtc/src/turn/TurnClient.hpp"
#include "browser-webrtc/src/turn/TurnServerEntry.hpp"

namespace halvern::browser_webrtc {

// One TURN server entry with a UDP socket of its own and a TURN client.
// The relay owns the socket; it closes with the relay. The socket is bound
// on the caller's io_context, which outlives the relay; the relay never
// starts its receive loop: its owner reads it (poll its handle, or start()).
class Relay {
 public:
  // Opens a relay on one of the host's sockets, given by their local
  // addresses (nothing for one whose address cannot be read). The search
  // starts after `previousIndex` when re-opening, else at 0, wraps around,
  // and takes the first socket of the server's family and loopback-ness.
  // Nothing when no socket qualifies or the new socket cannot be bound.
  [[nodiscard]] static std::optional<Relay> open(boost::asio::io_context& io, const TurnServerEntry& entry,
                                                 std::span<const std::optional<base::SocketAddress>> hostAddresses,
                                                 std::optional<size_t> previousIndex, uint64_t nowMicros,
                                                 stun::RandomSource random = stun::systemRandom());

  [[nodiscard]] TurnClient& client() { return client_; }
  [[nodiscard]] const TurnClient& client() const { return client_; }
  [[nodiscard]] base::UdpSocket& socket() const { return *socket_; }
  // The host socket whose IP this relay's socket is bound to.
  [[nodiscard]] size_t localIndex() const { return localIndex_; }
  [[nodiscard]] TurnServerEntry entry() const;

  std::optional<uint64_t> retryAt;  // µs: when a failed relay is re-opened
  uint32_t failures = 0;            // re-open back-offs so far; never reset
  bool retired = false;             // its entry is no longer configured

  // Takes the client and socket of a fresh relay (a re-open); keeps the
  // back-off count.
  void replaceWith(Relay&& fresh);

 private:
  Relay(TurnClient client, std::shared_ptr<base::UdpSocket> socket, size_t localIndex)
      : client_(std::move(client)), socket_(std::move(socket)), localIndex_(localIndex) {}

  TurnClient client_;
  std::shared_ptr<base::UdpSocket> socket_;
  size_t localIndex_ = 0;
};

}  // namespace halvern::browser_webrtc

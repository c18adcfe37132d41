#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"
#include "browser-webrtc/src/turn/Relay.hpp"
#include "browser-webrtc/src/turn/TurnServerEntry.hpp"

namespace halvern::browser_webrtc {

// The host's TURN relays (at most 8) and the one buffer every relay message
// is built in. It follows the configured TURN list, re-opens failed relays
// with a back-off of 10, 20, 40, 80, then 120 s, keeps retired relays while
// they carry payloads and releases them (Refresh with lifetime 0) after.
// No clock, no thread, no lock: the host calls it under its state lock with
// the time in µs, reads the relay sockets itself and hands datagrams in.
// Relay sockets are bound on `io`, which outlives the set.
// Socket send errors are ignored.
class RelaySet {
 public:
  struct Config {
    size_t maxRelays = 8;
    uint64_t retiredIdleMicros = 30'000'000;  // a retired relay goes after this long without payloads
    uint64_t backoffBaseMicros = 5'000'000;   // × 2^min(failures, 5) ...
    uint32_t backoffMaxExponent = 5;
    uint64_t backoffCapMicros = 120'000'000;  // ... capped here
  };

  struct Stats {
    uint64_t requestsSent = 0;
    uint64_t deallocations = 0;  // Refresh(0) sent for removed relays
    uint64_t reopens = 0;        // failed relays replaced by a fresh one
    uint64_t droppedForeign = 0; // datagrams from anyone but the relay's server
  };

  // A debug line ("turn tx …", "turn rx …"); empty: none are made. Called
  // synchronously inside the set's operations; it must not call back into
  // the set.
  using DebugLine = std::function<void(std::string_view)>;

  // A peer's datagram that came through a relay: `source` is the peer,
  // `destination` the relayed address; `payload` borrows the datagram.
  struct RelayedDatagram {
    base::SocketAddress source;
    base::SocketAddress destination;
    std::span<const uint8_t> payload;
  };

  struct SendOutcome {
    bool relayFound = false;   // an allocated relay has this relayed address
    bool payloadSent = false;
    size_t requestsSent = 0;   // TURN requests flushed on the way (permissions, channels)
  };

  struct RelayCandidate {
    base::SocketAddress relayed;
    base::SocketAddress base;  // local address of the relay's own socket
  };

  explicit RelaySet(boost::asio::io_context& io, stun::RandomSource random = stun::systemRandom(),
                    DebugLine debug = {});
  RelaySet(boost::asio::io_context& io, stun::RandomSource random, DebugLine debug, Config config);

  // Follows a new TURN list: relays of entries no longer listed are retired;
  // a listed server without a live relay of the same address and user name
  // gets one, evicting the least recently active retired relay when 8 exist.
  void update(std::span<const TurnServerEntry> entries, std::span<const std::optional<base::SocketAddress>> hostAddresses,
              uint64_t nowMicros);
  // One pass of maintenance over every relay; the earliest instant at which
  // a relay needs the next pass (nothing when none does).
  [[nodiscard]] std::optional<uint64_t> maintain(std::span<const std::optional<base::SocketAddress>> hostAddresses,
                                                 uint64_t nowMicros);
  // Sends every due request of relay `index`; how many were sent.
  size_t flush(size_t index, uint64_t nowMicros);
  // A datagram read from relay `index`'s socket.
  [[nodiscard]] std::optional<RelayedDatagram> receive(size_t index, std::span<const uint8_t> datagram,
                                                       const base::SocketAddress& from, uint64_t nowMicros);
  // A session's datagram whose chosen local candidate is `source`: relayed
  // when `source` is an allocated relay's relayed address.
  SendOutcome send(const base::SocketAddress& source, const base::SocketAddress& peer, std::span<const uint8_t> payload,
                   uint64_t nowMicros);
  // Releases every allocation (Refresh with lifetime 0, sent once) and
  // drops all relays.
  void stop(uint64_t nowMicros);

  // The earliest timer of all relays (client timeouts, re-open times).
  [[nodiscard]] std::optional<uint64_t> nextTimeout(uint64_t nowMicros) const;

  [[nodiscard]] const std::vector<Relay>& relays() const { return relays_; }
  [[nodiscard]] Relay& at(size_t index) { return relays_.at(index); }
  [[nodiscard]] std::optional<size_t> indexOfSocket(int fd) const;
  // Live (not retired) allocated relays, in order.
  [[nodiscard]] std::vector<base::SocketAddress> relayedAddresses() const;
  [[nodiscard]] std::vector<RelayCandidate> relayCandidates() const;
  // The server-reflexive address that the first allocated relay opened on
  // host socket `localIndex` learned, if any.
  [[nodiscard]] std::optional<base::SocketAddress> mappedAddressFor(size_t localIndex) const;
  [[nodiscard]] const Stats& stats() const { return stats_; }

 private:
  [[nodiscard]] static bool live(const Relay& relay);
  void remove(size_t index, uint64_t now);
  void debug(std::string_view what, std::span<const uint8_t> datagram) const;

  boost::asio::io_context& io_;
  Config config_;
  stun::RandomSource random_;
  DebugLine debug_;
  std::vector<Relay> relays_;
  std::array<uint8_t, 2048> scratch_{};
  Stats stats_;
};

}  // namespace halvern::browser_webrtc

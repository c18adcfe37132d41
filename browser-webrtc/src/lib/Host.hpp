#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "browser-webrtc/src/lib/HostEvent.hpp"
#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/turn/TurnServerEntry.hpp"

namespace halvern::browser_webrtc {

namespace detail {
class HostInner;
}

// The WebRTC host: UDP sockets on the machine's interface addresses, the
// DTLS certificate, the browser sessions, the TURN relays, a spare peer
// object made ahead of time, and one I/O thread ("halvern-webrtc") that
// serves them all.
//
// Every operation may be called from any thread; they serialise on the
// host's one state lock. Events reach the sink on the I/O thread only, one
// at a time, in order, and never while the host holds a lock of its own:
// the sink MAY call back into the host, except to destroy it (destruction
// waits for the I/O thread).
class Host {
 public:
  using EventSink = std::function<void(const HostEvent& event)>;

  struct Options {
    uint16_t port = 0;
    bool includeLoopback = false;
    bool relayOnly = false;  // only relayed candidates; direct datagrams are dropped
    std::vector<base::SocketAddress> stunServers;
    // DER certificate and DER private key; none: a new one is made.
    std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> certificate;
    EventSink sink;
  };

  // A running host, or why it could not start ("cannot generate a DTLS
  // certificate", "empty DTLS certificate", "no usable network interface",
  // or an operating-system error). Nothing is left behind on failure.
  [[nodiscard]] static std::expected<std::unique_ptr<Host>, HostError> start(Options options);
  // Stops the I/O thread and the spare thread and waits for both. Sessions
  // are dropped without Closed events; TURN allocations are released. Must
  // not run on the I/O thread.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // A browser's offer: the new session's id (from 1) and the answer SDP.
  [[nodiscard]] std::expected<std::pair<uint64_t, std::string>, HostError> accept(std::string_view offer);
  // One binary message: (accepted, bytes buffered on the channel after it).
  // Not accepted: the session's 1 MiB send buffer has no room; nothing was queued.
  [[nodiscard]] std::expected<std::pair<bool, size_t>, HostError> send(uint64_t session, uint32_t channel,
                                                                       std::span<const uint8_t> bytes);
  // Removes the session; its Closed event follows on the I/O thread.
  void close(uint64_t session);
  [[nodiscard]] std::expected<size_t, HostError> bufferedAmount(uint64_t session, uint32_t channel);
  [[nodiscard]] std::expected<std::optional<uint64_t>, HostError> rttMicros(uint64_t session);
  [[nodiscard]] std::expected<std::vector<base::SocketAddress>, HostError> remoteAddresses(uint64_t session);
  [[nodiscard]] std::vector<base::SocketAddress> relayedAddresses();
  // "sha-256 AB:CD:…" as the browser's offer gave it; none for an unknown session.
  [[nodiscard]] std::optional<std::string> remoteFingerprint(uint64_t session);
  [[nodiscard]] std::expected<std::string, HostError> restartIce(uint64_t session, std::string_view offer);
  [[nodiscard]] std::expected<void, HostError> addRemoteCandidate(uint64_t session, std::string_view candidate);
  void setIceServers(std::vector<base::SocketAddress> stun, std::vector<TurnServerEntry> turn);

  // The host sockets' local addresses, in binding order.
  [[nodiscard]] std::vector<base::SocketAddress> localAddresses() const;

 private:
  explicit Host(std::shared_ptr<detail::HostInner> inner);
  std::shared_ptr<detail::HostInner> inner_;
  std::thread io_;
};

}  // namespace halvern::browser_webrtc

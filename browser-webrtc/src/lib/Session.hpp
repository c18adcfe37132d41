#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stack/PeerConnection.hpp"

namespace halvern::browser_webrtc {

// One outgoing STUN Binding request kept byte for byte, so that it can be
// sent again unchanged (same transaction id).
struct ProbeSlot {
  static constexpr size_t kCapacity = 256;
  base::SocketAddress source;       // the local address it left from
  base::SocketAddress destination;  // the remote address
  std::array<uint8_t, kCapacity> bytes{};
  size_t len = 0;        // 0: never filled
  bool present = false;  // filled and not yet answered or re-sent
};

// One datagram that no session took yet, offered again once its path has
// been validated.
struct ParkedDatagram {
  static constexpr size_t kCapacity = 2048;
  base::SocketAddress source;
  base::SocketAddress destination;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kCapacity);
  size_t length = 0;
  std::optional<uint64_t> atMicros;  // none: nothing is parked
};

// Which data channel an index names: 0 "v" (video), 1 "c" (control), 2 "a" (audio).
inline constexpr size_t kChannelCount = 3;

// One browser session: the stack's peer connection and the host's own
// bookkeeping around it. Times are µs on the host's clock.
struct Session {
  std::unique_ptr<stack::PeerConnection> peer;
  std::array<std::optional<uint16_t>, kChannelCount> channels;
  std::string remotePassword;  // the offer's ICE password: the key of consent responses
  uint64_t createdMicros = 0;
  bool connected = false;  // never cleared
  bool offerSetupPassive = false;
  bool answeredCheck = false;  // a Binding success left since the last datagram was fed
  std::optional<uint64_t> disconnectedSinceMicros;
  std::optional<uint64_t> rttMicros;
  std::optional<base::SocketAddress> selectedRemote;
  std::optional<uint64_t> lastPeerAliveMicros;
  // The stack's own next deadline, from the last drain: its timeout is fed
  // only once that has come.
  std::optional<uint64_t> stackDeadlineMicros;

  ProbeSlot consent;
  std::optional<uint64_t> consentDueMicros;
  // Since when consent requests on the selected path have gone unanswered;
  // the session ends when that lasts 30 s (RFC 7675), so nothing is re-sent
  // for ever to a browser that went away.
  std::optional<uint64_t> consentUnansweredSinceMicros;

  std::array<ProbeSlot, 4> probes;
  uint32_t probeNext = 0;
  // (remote, local) pairs on which the session last accepted STUN.
  std::array<std::optional<std::pair<base::SocketAddress, base::SocketAddress>>, 4> recentPairs;
  uint32_t recentNext = 0;
  ParkedDatagram parked;

  // An ICE restart: the new offer's password (empty when it has none); the
  // selected remote and the consent check in flight are forgotten.
  void resetForRestart(std::string password) {
    remotePassword = std::move(password);
    selectedRemote.reset();
    consent.present = false;
    consentDueMicros.reset();
    consentUnansweredSinceMicros.reset();
  }
};

}  // namespace halvern::browser_webrtc

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link::detail {

// Length of the connection ids we issue; the endpoint routes short-header
// packets by it.
inline constexpr size_t kConnectionIdLength = 16;

// "No deadline", for the deadlines below (µs).
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

template <typename T>
using Completion = std::function<void(PeerLinkResult<T>)>;

// Per-connection limits and timeouts, fixed by the endpoint. Times in µs.
struct ConnectionSettings {
  uint64_t maxIdleMicros = 30'000'000;
  uint64_t keepAliveMicros = 0;  // 0: none
  uint64_t handshakeTimeoutMicros = 10'000'000;
  uint64_t maxStreamsBidi = 100;
  uint64_t maxStreamsUni = 100;
  uint64_t streamReceiveWindow = 1 << 20;
  uint64_t connectionReceiveWindow = 4 << 20;
  size_t streamSendBuffer = 1 << 20;
  size_t datagramSendBuffer = 1 << 20;
  size_t datagramReceiveBuffer = 1 << 20;
  uint64_t maxDatagramFrameSize = 65535;
  size_t maxPendingStreamOpens = 64;
  bool presentCertificate = true;
};

}  // namespace halvern::peer_link::detail

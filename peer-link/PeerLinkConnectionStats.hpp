#pragma once

#include <cstdint>

namespace halvern::peer_link {

// Counters of one connection since it was created.
struct PeerLinkConnectionStats {
  uint64_t udpTxDatagrams = 0;
  uint64_t udpTxBytes = 0;
  uint64_t udpRxDatagrams = 0;
  uint64_t udpRxBytes = 0;
  // Packets declared lost that carried stream data or a datagram (the QUIC
  // library does not count other losses; spurious losses are included).
  uint64_t lostPackets = 0;
  uint64_t datagramsSent = 0;        // DATAGRAM frames written
  uint64_t datagramsReceived = 0;    // delivered into the receive queue
  uint64_t datagramsDropped = 0;     // receive queue overflow, oldest first
  uint64_t datagramsUnsendable = 0;  // accepted, then no longer fitting a packet
  uint64_t congestionWindow = 0;     // bytes
  uint64_t bytesInFlight = 0;
};

}  // namespace halvern::peer_link

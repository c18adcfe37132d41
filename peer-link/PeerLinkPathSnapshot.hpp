#pragma once

#include <cstdint>
#include <string>

namespace halvern::peer_link {

// One network path of a connection as it is now.
struct PeerLinkPathSnapshot {
  struct Stats {
    uint64_t currentMtu = 0;        // largest UDP payload the path carries now
    uint64_t udpTxDatagrams = 0;
    uint64_t udpTxBytes = 0;
    uint64_t udpRxDatagrams = 0;
    uint64_t udpRxBytes = 0;
    friend bool operator==(const Stats&, const Stats&) = default;
  };

  std::string id;          // stable for the life of the path
  bool isSelected = false;  // the path that carries the traffic
  std::string remoteAddr;   // "1.2.3.4:5", "[::1]:5" or a relay URL
  bool isIp = false;
  bool isRelay = false;
  double rttMillis = 0;     // smoothed round-trip time
  Stats stats;

  friend bool operator==(const PeerLinkPathSnapshot&, const PeerLinkPathSnapshot&) = default;
};

}  // namespace halvern::peer_link

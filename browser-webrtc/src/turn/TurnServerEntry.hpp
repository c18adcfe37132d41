#pragma once

#include <string>

#include "base/SocketAddress.hpp"

namespace halvern::browser_webrtc {

// One configured TURN server: where it is and the long-term credentials.
struct TurnServerEntry {
  base::SocketAddress server;
  std::string username;
  std::string credential;

  bool operator==(const TurnServerEntry&) const = default;
};

}  // namespace halvern::browser_webrtc

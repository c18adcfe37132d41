#pragma once

#include <string>

#include "browser-webrtc/src/net/SocketAddress.hpp"

namespace halvern::browser_webrtc {

// One configured TURN server: where it is and the long-term credentials.
struct TurnServerEntry {
  SocketAddress server;
  std::string username;
  std::string credential;

  bool operator==(const TurnServerEntry&) const = default;
};

}  // namespace halvern::browser_webrtc

#pragma once

// The account server's network settings: the ICE servers browsers may use,
// how long the answer holds, and the relays of the peer endpoint.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Json.hpp"

namespace halvern::halvern_host::server {

struct NetworkSettings {
  struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
    bool operator==(const IceServer&) const = default;
  };

  std::vector<IceServer> iceServers;
  std::optional<int64_t> ttl;  // seconds
  std::vector<std::string> peerRelays;
  bool operator==(const NetworkSettings&) const = default;

  // Bounds checked on the raw reply before it is parsed.
  static constexpr size_t maxReplyBytes = 1 << 20;
  static constexpr int maxDepth = 16;

  // Reads "iceServers", "ttl" and "peerRelays" of a JSON object; a missing or
  // null key takes its empty value, a present key of the wrong type fails the
  // whole answer, other keys are ignored.
  [[nodiscard]] static std::expected<NetworkSettings, base::JsonError> decode(base::ByteView reply);
};

}  // namespace halvern::halvern_host::server

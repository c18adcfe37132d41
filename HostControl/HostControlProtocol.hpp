#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvern::host_control {

// The control protocol's versions and frame limit.
struct HostControlProtocol {
  static constexpr int64_t version = 9;          // what this build speaks
  static constexpr int64_t oldestSupported = 6;  // the oldest client the agent serves
  static constexpr size_t maxFrameSize = 262'144;  // largest JSON body; exactly this is allowed

  // The version to use with a client, or none when it is not served; a
  // client newer than the agent is refused too.
  [[nodiscard]] static constexpr std::optional<int64_t> negotiate(int64_t clientVersion) {
    if (clientVersion >= oldestSupported && clientVersion <= version) return clientVersion;
    return std::nullopt;
  }
};

}  // namespace halvern::host_control

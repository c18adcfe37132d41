#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvern::peer_net {

// A connection's idle timeout and keep-alive interval, and optionally those
// of each network path, in seconds. Checks nothing itself: `problem` names
// the first rule the values break.
struct ConnectionTimeouts {
  struct Milliseconds {
    struct Pair {
      uint64_t maxIdle = 0;
      uint64_t keepAlive = 0;
      friend bool operator==(const Pair&, const Pair&) = default;
    };
    uint64_t maxIdle = 0;
    uint64_t keepAlive = 0;
    std::optional<Pair> path;
    friend bool operator==(const Milliseconds&, const Milliseconds&) = default;
  };

  double maxIdle = 45;
  double keepAlive = 5;
  std::optional<double> pathMaxIdle;
  std::optional<double> pathKeepAlive;

  // Viewer sessions: idle 45 s, keep-alive 5 s.
  [[nodiscard]] static ConnectionTimeouts session() { return {45, 5, std::nullopt, std::nullopt}; }

  [[nodiscard]] std::optional<std::string> problem() const;
  // Nothing when the values are not valid.
  [[nodiscard]] std::optional<Milliseconds> milliseconds() const;

  friend bool operator==(const ConnectionTimeouts&, const ConnectionTimeouts&) = default;
};

}  // namespace halvern::peer_net

#pragma once

// Real peers for TURN tests: a coturn server and a turnutils_peer echo peer,
// each started on 127.0.0.1 with a free port and stopped with the test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::test_support {

inline constexpr std::string_view kLoopback = "127.0.0.1";

// A free UDP port on 127.0.0.1 (free when asked; the server binds it next).
[[nodiscard]] uint16_t freeUdpPort();

// coturn with long-term credentials u:p in realm "t", relaying on loopback.
class CoturnServer {
 public:
  struct Options {
    std::optional<int> staleNonceSeconds;
  };

  explicit CoturnServer(Options options = {});
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  // Up once it answered a STUN Binding request.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] std::filesystem::path logPath() const { return dir_.path() / "turnserver.log"; }
  [[nodiscard]] std::string log() const { return readText(logPath()); }
  // Waits (bounded) until the log holds `text`.
  [[nodiscard]] bool logShows(std::string_view text, int timeoutMs = 5000) const;

 private:
  ScratchFolder dir_{"halvern-coturn"};
  ChildProcess process_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

// turnutils_peer: echoes every UDP datagram back to its sender.
class TurnEchoPeer {
 public:
  TurnEchoPeer();
  TurnEchoPeer(const TurnEchoPeer&) = delete;
  TurnEchoPeer& operator=(const TurnEchoPeer&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  ScratchFolder dir_{"halvern-peer"};
  ChildProcess process_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

}  // namespace halvern::test_support

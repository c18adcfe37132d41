#pragma once

// Wakes a neighbour on the server's instruction: checks it, limits how
// often, and broadcasts a magic packet.
//
// Thread rule: wake() may be called from any thread; the limiter is used
// under its own lock, the callbacks run outside it and must not call wake().

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/services/LocalNetwork.hpp"
#include "agent/services/WakeInstruction.hpp"

namespace halvern::agent::services {

class NeighborWaker {
 public:
  using Interfaces = std::function<std::vector<InterfaceRecord>()>;
  using Send = std::function<bool(std::span<const uint8_t> packet, IPv4 to)>;

  NeighborWaker(Interfaces interfaces, Send send, std::function<uint64_t()> clock);

  // None when the packet went out; otherwise why not. A wake counts against
  // the limits once it passed them, also when its send then fails.
  [[nodiscard]] std::optional<WakeInstruction::Refusal> wake(std::string_view mac, std::string_view broadcast);

 private:
  Interfaces interfaces_;
  Send send_;
  std::function<uint64_t()> clock_;
  std::mutex mutex_;
  WakeRateLimiter limiter_;
};

}  // namespace halvern::agent::services

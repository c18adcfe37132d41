/*
 * Takes a wake request through a fixed order of steps: check it against the machine's own
 * broadcast addresses, pass the rate limiter, build the packet, send it. The first step that fails
 * ends the call with its reason.
 */
#include "agent/services/NeighborWaker.hpp"

#include "agent/services/MagicPacket.hpp"

namespace halvern::agent::services {

NeighborWaker::NeighborWaker(Interfaces interfaces, Send send, std::function<uint64_t()> clock)
    : interfaces_(std::move(interfaces)), send_(std::move(send)), clock_(std::move(clock)) {}

std::optional<WakeInstruction::Refusal> NeighborWaker::wake(std::string_view mac, std::string_view broadcast) {
  const auto local = LocalNetwork::broadcasts(interfaces_());
  auto instruction = WakeInstruction::check(mac, broadcast, local);
  // Returning before the limiter means that a refused instruction does not use up any of the
  // allowance.
  if (!instruction) return instruction.error();
  const uint64_t now = clock_();
  {
    std::lock_guard lock(mutex_);
    if (!limiter_.allow(instruction->mac, now)) return WakeInstruction::Refusal::rateLimited;
  }
  // The lock is already dropped here, so a slow send does not hold up other callers.
  const auto packet = MagicPacket::make(instruction->mac);
  if (!send_(packet, instruction->broadcast)) return WakeInstruction::Refusal::sendFailed;
  return std::nullopt;
}

}  // namespace halvern::agent::services

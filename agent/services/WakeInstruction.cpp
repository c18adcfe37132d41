/*
 * Checks a wake request's addresses and limits how often wakes may go out. The check turns two
 * texts into a typed instruction or a refusal, and the limiter decides separately by target and
 * time.
 */
#include "agent/services/WakeInstruction.hpp"

#include <algorithm>

namespace halvern::agent::services {

std::expected<WakeInstruction, WakeInstruction::Refusal> WakeInstruction::check(
    std::string_view mac, std::string_view broadcast, const std::set<IPv4>& localBroadcasts) {
  auto address = MACAddress::parse(mac);
  if (!address) return std::unexpected(Refusal::badRequest);
  auto to = IPv4::parse(broadcast);
  if (!to) return std::unexpected(Refusal::badRequest);
  // The limited broadcast address passes without being listed; any other must be one of the local
  // broadcasts.
  if (*to != IPv4::limitedBroadcast && !localBroadcasts.contains(*to)) return std::unexpected(Refusal::notLocal);
  return WakeInstruction{*address, *to};
}

std::string_view refusalText(WakeInstruction::Refusal refusal) {
  switch (refusal) {
    case WakeInstruction::Refusal::badRequest: return "bad_request";
    case WakeInstruction::Refusal::notLocal: return "not_local";
    case WakeInstruction::Refusal::rateLimited: return "rate_limited";
    case WakeInstruction::Refusal::sendFailed: return "send_failed";
  }
  return {};
}

namespace {
// Expired: at least `age` old. A time in the future stays.
bool expired(uint64_t then, uint64_t now, uint64_t age) { return now >= then && now - then >= age; }
}  // namespace

// Expired times are erased first, so whatever remains counts against the limits. A refused call
// stores nothing and so does not lengthen the wait. It takes no lock of its own, and the two
// containers are changed together only on success.
bool WakeRateLimiter::allow(const MACAddress& target, uint64_t nowMicros) {
  std::erase_if(recent, [&](uint64_t t) { return expired(t, nowMicros, kWindowMicros); });
  std::erase_if(lastByTarget, [&](const auto& entry) { return expired(entry.second, nowMicros, kPerTargetMicros); });
  if (lastByTarget.contains(target)) return false;
  if (recent.size() >= perMinute) return false;
  lastByTarget[target] = nowMicros;
  recent.push_back(nowMicros);
  return true;
}

}  // namespace halvern::agent::services

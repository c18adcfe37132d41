/*
 * Decides from the times of the last reply and the last counter reading how to answer a load
 * request.
 */
#include "agent/services/LoadThrottle.hpp"

namespace halvern::agent::services {

LoadThrottle::Action LoadThrottle::request(uint64_t nowNanos) {
  if (pending) return Coalesced{};
  pending = true;
  // With a reply at 10.0 s, a request at 10.2 s is put off to 10.5 s.
  if (lastReply && nowNanos < *lastReply + interval) return Schedule{*lastReply + interval};
  return Sample{needsWarmUp(nowNanos)};
}

bool LoadThrottle::needsWarmUp(uint64_t nowNanos) const {
  // The middle test keeps the unsigned subtraction from wrapping.
  return !lastCounters || nowNanos < *lastCounters || nowNanos - *lastCounters > staleAfter;
}

}  // namespace halvern::agent::services

/*
 * Sorts datagram errors into classes that tell callers whether to go on, and computes the pause
 * between retries.
 */
#include "peer-net/DatagramFailure.hpp"

namespace halvern::peer_net {

using peer_link::PeerLinkError;

DatagramFailure classifyDatagramFailure(const NetError& error, const std::optional<std::string>& closeReason) {
  if (closeReason) return DatagramFailure::connectionLost;
  if (error.isCancelled()) return DatagramFailure::connectionLost;
  if (error.kind == NetError::Kind::transport && error.transportError) {
    const auto kind = error.transportError->kind;
    if (kind == PeerLinkError::Kind::connection || kind == PeerLinkError::Kind::closed) {
      return DatagramFailure::connectionLost;
    }
    if (kind == PeerLinkError::Kind::datagram) {
      // The size case is recognised only by this text in the message; if the transport worded it
      // differently, the failure would count as transient.
      return error.transportError->message.find("TooLarge") != std::string::npos ? DatagramFailure::tooLarge
                                                                                  : DatagramFailure::transient;
    }
  }
  return DatagramFailure::transient;
}

uint64_t datagramBackoffMicros(int64_t failures) {
  if (failures <= 0) return 5'000;
  const int64_t n = failures - 1;
  // Caps before shifting, since a shift of 64 or more is undefined. Seven failures give 10,000 <<
  // 6 = 640,000; eight give 1,280,000, which is cut to 1,000,000.
  if (n > 7) return 1'000'000;
  const uint64_t pause = uint64_t{10'000} << n;
  return pause > 1'000'000 ? 1'000'000 : pause;
}

uint64_t DatagramFailureStreak::backoffMicros() const { return datagramBackoffMicros(count); }

}  // namespace halvern::peer_net

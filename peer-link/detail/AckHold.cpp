/*
 * Later calls keep the first deadline: held at 10,000 µs, it ends at 12,000, so 11,999 still holds
 * and 12,000 does not.
 */
#include "peer-link/detail/AckHold.hpp"

namespace halvern::peer_link::detail {

bool AckHold::hold(bool quiet, uint64_t nowMicros) {
  if (!quiet || !datagrams_ || ackNow_ || packets_ >= kMaxPackets) return false;
  if (untilMicros_ == 0) untilMicros_ = nowMicros + kHoldMicros;
  return nowMicros < untilMicros_;
}

void AckHold::written() {
  untilMicros_ = 0;
  packets_ = 0;
  datagrams_ = false;
  ackNow_ = false;
}

}  // namespace halvern::peer_link::detail

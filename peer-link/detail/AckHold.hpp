#pragma once

#include <cstddef>
#include <cstdint>

namespace halvern::peer_link::detail {

// Whether the write after a run of reads may be skipped because it would
// carry nothing but an ACK. Only datagrams arrived and this side has nothing
// of its own to send: the library acknowledges within an eighth of the round
// trip, which on a short path means one ACK (and one wake-up of the sender)
// per burst of datagrams. Held, the ACK goes with the write after a later
// read or at the hold's end, within kHoldMicros. Anything else (stream
// frames, a loss) is acknowledged at once. Pure bookkeeping; times in µs.
class AckHold {
 public:
  // Well within the default max_ack_delay (25 ms) the peer's loss timers
  // allow for.
  static constexpr uint64_t kHoldMicros = 2'000;
  static constexpr size_t kMaxPackets = 16;

  void packetRead() { ++packets_; }
  void datagramRead() { datagrams_ = true; }
  // Stream frames, acknowledgements of ours, a loss: answer promptly.
  void ackNow() { ackNow_ = true; }

  // Whether to hold now. quiet: the connection is established and has
  // nothing of its own queued. Starts the hold on its first use.
  [[nodiscard]] bool hold(bool quiet, uint64_t nowMicros);
  // A write went out: whatever was owed went with it.
  void written();
  // When the hold ends; 0 while nothing is held.
  [[nodiscard]] uint64_t untilMicros() const { return untilMicros_; }

 private:
  uint64_t untilMicros_ = 0;
  size_t packets_ = 0;
  bool datagrams_ = false;
  bool ackNow_ = false;
};

}  // namespace halvern::peer_link::detail

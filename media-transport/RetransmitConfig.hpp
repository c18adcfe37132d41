#pragma once

#include <cstdint>
#include <optional>

namespace halvern::media_transport {

// Resend settings of a FrameSender.
struct RetransmitConfig {
  uint64_t maxAgeMicros = 500'000;      // resend only fragments of frames this young
  uint64_t minIntervalMicros = 5'000;   // between two resends of one fragment
  int64_t maxResendsPerFragment = 5;
  double budgetFraction = 0.5;          // of each sent frame's bytes, added to the budget
  int64_t budgetCapBytes = 1'048'576;
  int64_t bufferBytes = 4'194'304;      // retransmit arena
  int64_t bufferSlots = 8192;           // datagrams the arena indexes
  std::optional<double> duplicateAboveLoss = 0.02;  // resend twice at this loss (adaptive FEC)
};

}  // namespace halvern::media_transport

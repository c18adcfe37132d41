/*
 * Compares each audio report with the one before it: the advance of the highest sequence number
 * says how many packets were due, the received count how many came, and the resulting loss picks
 * the target redundancy.
 */
#include "media-transport/AudioRedundancyPolicy.hpp"

#include <algorithm>

namespace halvern::media_transport {

int64_t AudioRedundancyPolicy::redundancy(double forLoss) {
  if (forLoss < 0.03) return 1;
  if (forLoss < 0.1) return 2;
  return 3;
}

int64_t AudioRedundancyPolicy::onReport(const viewer_protocol::AudioReport& report, double nowMillis) {
  if (!lastReport_) {
    lastReport_ = report;
    return redundancy_;
  }
  // The 16-bit subtraction survives wraparound: from 65530 to 4 the span is 10, and 8 received
  // then give a loss of 0.2 and a target of 3.
  const uint16_t span = static_cast<uint16_t>(report.highestSeq - lastReport_->highestSeq);
  // No new packets, or a report older than the one held.
  if (span == 0 || span > 32767) {
    lastReport_ = report;
    return redundancy_;
  }
  loss_ = std::clamp(1.0 - static_cast<double>(report.received) / span, 0.0, 1.0);
  const int64_t target = redundancy(loss_);
  if (redundancy_ < target) {
    redundancy_ = target;
    belowSince_.reset();
  } else if (redundancy_ == target) {
    belowSince_.reset();
  } else {
    if (!belowSince_) belowSince_ = nowMillis;
    if (nowMillis - *belowSince_ >= holdMillis) {
      // Each further step down needs a new full hold, because the timer is cleared here.
      --redundancy_;
      belowSince_.reset();
    }
  }
  lastReport_ = report;
  return redundancy_;
}

}  // namespace halvern::media_transport

#pragma once

#include <cstdint>
#include <optional>

#include "viewer-protocol/AudioReport.hpp"

namespace halvern::media_transport {

// Turns the receiver's audio reports into how many older packets each
// datagram repeats (1 to 3): up at once when loss rises, down one step at a
// time after loss has stayed low for the hold time. Times in milliseconds.
class AudioRedundancyPolicy {
 public:
  static constexpr double holdMillis = 5000;

  // Below 3 % loss 1, below 10 % 2, otherwise 3.
  [[nodiscard]] static int64_t redundancy(double forLoss);

  int64_t onReport(const viewer_protocol::AudioReport& report, double nowMillis);

  [[nodiscard]] int64_t redundancy() const { return redundancy_; }
  [[nodiscard]] double loss() const { return loss_; }

 private:
  int64_t redundancy_ = 1;
  double loss_ = 0;
  std::optional<viewer_protocol::AudioReport> lastReport_;
  std::optional<double> belowSince_;
};

}  // namespace halvern::media_transport

#pragma once

#include <cstdint>
#include <optional>

namespace halvern::halvern_host::engine {

// The share of repair and retransmission traffic beside the frames, smoothed
// per session tick. A plain value: its owner guards it.
struct RepairShare {
  int64_t frameBytes = 0;
  int64_t extraBytes = 0;
  std::optional<double> lastMillis;
  std::optional<double> limitedAt;
  double ofFrames = 0;
  double ofBudget = 0;
  bool operator==(const RepairShare&) const = default;

  struct Sample {
    double share = 0;
    bool noNewVideo = true;  // no frame bytes went out since the last update
    bool operator==(const Sample&) const = default;
  };

  // Folds in the sender's totals at `nowMillis` of the session; `bitrate`
  // is the rate last applied to pacing and `pathLimited` the controller's
  // verdict on the path.
  Sample update(int64_t bytesSent, int64_t repairBytesSent, int64_t bytesRetransmitted, bool pathLimited,
                double bitrate, double nowMillis);
};

}  // namespace halvern::halvern_host::engine

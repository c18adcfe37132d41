#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "media-transport/FECShape.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// Chooses the repair strength of each frame from the viewer's feedback: a
// smoothed loss estimate, a protection level with hysteresis and the recent
// round-trip samples. A plain value; its owner serialises calls.
struct AdaptiveFEC {
  static constexpr std::array<int64_t, 4> levels{16, 8, 4, 3};  // XOR group size per level
  static constexpr std::array<double, 3> raiseAt{0.005, 0.03, 0.08};
  static constexpr double relax = 0.6;
  static constexpr int64_t windowDatagrams = 500;
  static constexpr int64_t maxReedSolomonGroup = 32;
  static constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

  struct SentFrame {
    uint32_t seq = 0;
    int64_t count = 0;
    uint64_t micros = 0;  // kUnknown when not known
  };

  double lossEstimate = 0;
  bool hasMeasurement = false;
  int64_t level = 1;
  std::array<SentFrame, 256> sent{};
  std::optional<uint32_t> lastHighest;
  bool newestUncounted = false;
  int64_t expected = 0;
  int64_t received = 0;
  std::optional<uint64_t> lastReportMicros;
  std::array<uint64_t, 16> roundTrips = filledRoundTrips();
  int64_t roundTripNext = 0;

  [[nodiscard]] int64_t groupSize() const { return levels[static_cast<size_t>(level)]; }
  // Key frames: halved when 8 or more, else at most 4.
  [[nodiscard]] int64_t groupSize(bool keyframe) const;
  // The smallest round-trip sample in µs.
  [[nodiscard]] std::optional<uint64_t> roundTripMicros() const;
  // The share of repair groups that may fail to decode.
  [[nodiscard]] double frameFailureTarget() const;
  [[nodiscard]] FECShape shape(int64_t fragments, bool keyframe, bool reedSolomon) const;

  void noteSent(uint32_t frameSeq, int64_t datagrams, std::optional<uint64_t> nowMicros);
  void noteRoundTrip(uint64_t micros);
  void onFeedback(const viewer_protocol::TransportFeedback& feedback, uint64_t nowMicros);

 private:
  static constexpr std::array<uint64_t, 16> filledRoundTrips() {
    std::array<uint64_t, 16> a{};
    a.fill(kUnknown);
    return a;
  }
};

}  // namespace halvern::media_transport

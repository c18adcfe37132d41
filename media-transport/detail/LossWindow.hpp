#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport::detail {

// Datagram loss and given-up frames from the viewer's reports. The sender
// notes how many datagrams each frame took (a 256-slot ring by frame
// number); each report adds the frames its highest frame number passed, and
// once the window holds enough it is judged: the datagram loss and the
// share of its frames the viewer gave up.
// A plain value; the caller hands in the time and the current queue.
class LossWindow {
 public:
  void noteSent(uint32_t frameSeq, int64_t datagrams);
  // One report at now; gap: the report came late enough that its counts do
  // not follow on from the previous one. Returns true when a window was
  // judged by this report.
  bool update(const viewer_protocol::TransportFeedback& report, double now, bool gap, double queueMillis,
              double standingQueueMillis);
  // Empties the open window (route change).
  void empty();
  // After a long report gap: empty, and leave out the frames sent so far.
  void restartAfterGap();
  void clearFresh() { fresh_ = false; }

  [[nodiscard]] double lossFraction() const { return lossFraction_; }
  [[nodiscard]] double unrecoveredFraction() const { return unrecoveredFraction_; }
  // The last report closed a window.
  [[nodiscard]] bool fresh() const { return fresh_; }

 private:
  struct SentFrame {
    uint32_t seq = 0;
    int64_t count = 0;
  };
  struct Counts {
    int64_t expected = 0;
    int64_t received = 0;
    int64_t frames = 0;
    int64_t unrecovered = 0;
    int64_t largestFrame = 0;  // datagrams of the largest counted frame
    std::optional<double> start;
    double millis = 0;
  };

  std::array<SentFrame, 256> sent_{};
  std::optional<uint32_t> newestSent_;
  std::optional<uint32_t> boundary_;
  std::optional<uint32_t> givenUpFloor_;
  std::optional<uint32_t> lastHighest_;
  Counts window_;
  int64_t receivedWithoutNewFrame_ = 0;
  bool fresh_ = false;
  double lossFraction_ = 0;
  double unrecoveredFraction_ = 0;
};

}  // namespace halvern::media_transport::detail

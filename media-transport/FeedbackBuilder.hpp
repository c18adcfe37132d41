#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/DelaySample.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// The viewer's summary of what the video stream did since the last report:
// byte and datagram counts, one delay sample per frame, the RFC 3550
// interarrival jitter, the highest frame and the frames given up.
//
// Times are the low 32 bits of the viewer's µs clock; differences are taken
// modulo 2^32, as are frame numbers. Not thread-safe: the owner serialises every call.
class FeedbackBuilder {
 public:
  // The frame whose datagrams are arriving now.
  struct Group {
    uint32_t frameSeq = 0;
    uint32_t sendTime = 0;     // newest send stamp among the frame's video datagrams
    uint32_t lastArrival = 0;  // arrival of its latest video or repair datagram
    bool operator==(const Group&) const = default;
  };

  FeedbackBuilder() = default;

  // Accounts for one received datagram of any kind; size is its full
  // length in bytes (negative sizes count as 0).
  void observe(const viewer_protocol::Datagram& datagram, uint32_t arrivalMicros, int64_t size);
  // A video first send with these values.
  void onDatagram(uint32_t frameSeq, uint32_t sendTimeMicros, uint32_t arrivalMicros, int64_t size);
  // A repair datagram with these values.
  void onRepairDatagram(uint32_t frameSeq, uint32_t arrivalMicros, int64_t size);
  // The frame goes into the next report's lost bitmap.
  void noteLost(uint32_t frameSeq);
  // Closes the interval and returns its report; none before the first
  // datagram was observed.
  [[nodiscard]] std::optional<viewer_protocol::TransportFeedback> makeReport(uint32_t nowMicros,
                                                                            uint8_t decodeQueueDepth,
                                                                            uint16_t lateFrames,
                                                                            std::optional<uint32_t> ackFrameSeq);

  [[nodiscard]] double jitterMillis() const { return jitterMillis_; }
  [[nodiscard]] uint32_t highest() const { return highest_; }
  [[nodiscard]] const std::optional<Group>& openGroup() const { return open_; }

 private:
  void addBytes(int64_t size);
  void close();

  // Lost frames kept between reports; enough for the 64-frame bitmap.
  static constexpr size_t kLostKept = 128;

  std::optional<Group> open_;
  std::vector<viewer_protocol::DelaySample> samples_;
  uint64_t bytes_ = 0;
  int64_t datagrams_ = 0;
  uint32_t highest_ = 0;  // serially highest frame seen, once seenFrame_
  bool seenFrame_ = false;
  std::vector<uint32_t> lost_;
  std::optional<uint32_t> lastReport_;
  std::optional<double> lastTransit_;  // ms
  double jitterMillis_ = 0.0;
};

}  // namespace halvern::media_transport

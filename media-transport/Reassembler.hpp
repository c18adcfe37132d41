#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "media-transport/ReassemblyEvent.hpp"
#include "media-transport/detail/PendingFrame.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/Nack.hpp"

namespace halvern::media_transport {

// The receiving side of one video stream: collects the fragments of each
// frame, rebuilds lost ones from XOR and Reed-Solomon repairs, delivers
// complete frames strictly in frame order, declares the others lost, asks
// for retransmissions (makeNack) and says when a key frame is needed.
//
// Sans-I/O: reads no clock; every time (µs of the caller's monotonic clock)
// is handed in, and the latest one becomes the arrival time of receive().
// Frame numbers wrap and are compared serially. Not thread-safe: the owner
// serialises every call.
//
// The peer controls what is stored, so both the number of frame records and
// the bytes they hold are bounded; the oldest records are declared lost
// when either bound is passed.
class Reassembler {
 public:
  struct Config {
    int64_t maxPendingFrames = 32;  // records kept; also the longest gap still tracked
    uint64_t keyframeRetryMicros = 250'000;
    uint64_t lossTimeoutMicros = 100'000;
    uint64_t maxHoldMicros = 500'000;
    uint64_t tailMicros = 10'000;
    uint64_t initialRetransmitWaitMicros = 20'000;
    // Payload and bookkeeping bytes held by all records together.
    int64_t maxPendingBytes = int64_t{64} << 20;
  };

  struct Statistics {
    int64_t framesDelivered = 0;
    int64_t framesLost = 0;
    int64_t framesDroppedAwaitingKeyframe = 0;  // complete, but not decodable
    int64_t fragmentsRecovered = 0;             // rebuilt by repair, counted on delivery
    int64_t lateDatagrams = 0;
    int64_t nacksSent = 0;
    int64_t retransmissionsReceived = 0;
    int64_t recoveryFramesDelivered = 0;  // non-key frames delivered while a key frame was awaited
    bool operator==(const Statistics&) const = default;
  };

  explicit Reassembler(int64_t maxPendingFrames);
  explicit Reassembler(Config config);

  // Processes one datagram arriving at clock(); only video and repair
  // datagrams are used, others are ignored.
  [[nodiscard]] std::vector<ReassemblyEvent> receive(viewer_protocol::Datagram datagram);
  // Raises the clock to nowMicros (never lowers it), then receive().
  [[nodiscard]] std::vector<ReassemblyEvent> receive(viewer_protocol::Datagram datagram, uint64_t nowMicros);
  // Gives up frames that waited too long, oldest first.
  [[nodiscard]] std::vector<ReassemblyEvent> expire(uint64_t nowMicros);
  // The retransmission request due now, if any: at most Nack::maxEntries
  // entries, oldest frames first.
  [[nodiscard]] std::optional<viewer_protocol::Nack> makeNack(uint64_t nowMicros);
  // True when the viewer should ask the sender for a key frame now.
  [[nodiscard]] bool keyframeRequestDue(uint64_t nowMicros);
  // Folds one round-trip sample into the smoothed round-trip time.
  void observeRTT(uint64_t micros);
  // Forgets the decoding reference (the decoder lost its state).
  void resetReference();

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const Statistics& statistics() const { return statistics_; }
  [[nodiscard]] bool awaitingKeyframe() const { return awaitingKeyframe_; }
  [[nodiscard]] bool hasReference() const { return hasReference_; }
  [[nodiscard]] std::optional<uint64_t> smoothedRTTMicros() const { return smoothedRTTMicros_; }
  [[nodiscard]] uint64_t clock() const { return clock_; }
  // The last frame delivered, while a key frame has been delivered.
  [[nodiscard]] std::optional<uint32_t> acknowledgedFrameSeq() const;
  [[nodiscard]] int64_t pendingFrames() const { return static_cast<int64_t>(pending_.size()); }
  // Bytes the records hold now, as the byte bound counts them.
  [[nodiscard]] int64_t pendingBytes() const;

  [[nodiscard]] uint64_t retransmitWaitMicros() const;
  [[nodiscard]] uint64_t tailWaitMicros() const;
  [[nodiscard]] uint64_t progressWindowMicros() const;
  [[nodiscard]] uint64_t holdLimitMicros() const;
  [[nodiscard]] uint64_t keyframeRetryWaitMicros() const;
  [[nodiscard]] uint64_t roundWindowMicros() const;

 private:
  using Events = std::vector<ReassemblyEvent>;
  using Record = detail::PendingFrame;
  struct Entry {
    uint32_t frameSeq;
    Record record;
  };
  struct NackRange {
    int64_t from;
    int64_t to;
    bool full;
  };

  [[nodiscard]] Entry* find(uint32_t frameSeq);
  [[nodiscard]] std::optional<uint32_t> oldestPending() const;
  // Indices into pending_ in serial order of their frame numbers.
  [[nodiscard]] std::vector<size_t> serialOrder() const;
  void erase(uint32_t frameSeq);
  [[nodiscard]] Record placeholder(bool swallowed) const;

  [[nodiscard]] bool noteSilence();
  void admit(uint32_t frameSeq, bool afterSilence, Events& events);
  void onVideo(Record& record, viewer_protocol::Datagram::Video& video);
  void onRepair(Record& record, viewer_protocol::Datagram::Fec& fec);
  void deliverReady(Events& events);
  [[nodiscard]] bool canSkipTo(uint32_t frameSeq) const;
  void declareLost(uint32_t frameSeq, Events& events);
  [[nodiscard]] bool isExpired(const Record& record, uint64_t t) const;
  [[nodiscard]] bool decodable(const Record& record) const;

  [[nodiscard]] std::optional<NackRange> nackRange(uint32_t frameSeq, const Record& record, uint64_t t) const;
  [[nodiscard]] int64_t nackLimit(const Record& record) const;
  // Returns the index below which every hole was requested (to, unless the
  // entry list filled up first).
  int64_t appendNackEntries(uint32_t frameSeq, const Record& record, int64_t from, int64_t to,
                            std::vector<viewer_protocol::NackEntry>& entries) const;

  Config config_;
  std::optional<uint64_t> smoothedRTTMicros_;
  uint64_t clock_ = 0;
  Statistics statistics_;
  std::vector<Entry> pending_;
  std::optional<uint32_t> lastDelivered_;
  std::optional<uint32_t> highestSeen_;
  bool awaitingKeyframe_ = true;
  bool hasReference_ = false;
  std::optional<uint32_t> lastDeliveredFrame_;
  bool lossSinceRequest_ = false;
  std::optional<uint64_t> lastRequestMicros_;
  std::optional<uint64_t> lastDatagramMicros_;
};

}  // namespace halvern::media_transport

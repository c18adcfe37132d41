#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "media-transport/AdaptiveFEC.hpp"
#include "media-transport/DatagramPath.hpp"
#include "media-transport/FECShape.hpp"
#include "media-transport/PacketBatch.hpp"
#include "media-transport/Packetizer.hpp"
#include "media-transport/PathError.hpp"
#include "media-transport/RetransmitConfig.hpp"
#include "media-transport/RetransmitBuffer.hpp"
#include "media-transport/TransportClock.hpp"
#include "media-transport/TransportRoute.hpp"
#include "viewer-protocol/Nack.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// Sends one viewer's video: cuts each encoded frame into video and repair
// datagrams, keeps the data datagrams for resending, resends what the
// viewer's NACKs name within a byte budget, skips frames while the path is
// backlogged, and turns feedback into loss, round-trip and in-flight figures.
//
// Thread-safe: one lock guards the state, and the path is called with that
// lock held, so the path must never call back into its sender. The clock is
// read before the lock is taken.
class FrameSender {
 public:
  using RetransmitConfig = media_transport::RetransmitConfig;

  struct Statistics {
    int64_t framesSent = 0;
    int64_t framesSkipped = 0;
    int64_t framesSkippedForBacklog = 0;
    int64_t datagramsSent = 0;
    int64_t bytesSent = 0;
    int64_t repairDatagramsSent = 0;
    int64_t repairBytesSent = 0;
    int64_t datagramsRetransmitted = 0;
    int64_t bytesRetransmitted = 0;
    int64_t retransmissionsRefused = 0;
    bool operator==(const Statistics&) const = default;
  };

  struct LastSent {
    uint32_t frameSeq = 0;
    int64_t datagrams = 0;
    bool operator==(const LastSent&) const = default;
  };

  // A frame needing more than 65,535 fragments, or the path's refusal.
  using SendError = std::variant<Packetizer::PacketizeError, PathError>;

  // fecGroupSize: a fixed XOR group size, or none for adaptive FEC.
  FrameSender(std::shared_ptr<DatagramPath> path, std::optional<int64_t> fecGroupSize, bool reedSolomon,
              RetransmitConfig retransmit = {}, ClockFunction clock = clockMicros);

  [[nodiscard]] DatagramPath& path() const { return *path_; }

  // Forces the next send to read the path's datagram size afresh.
  void refreshDatagramSize() { sizeStale_.store(true, std::memory_order_release); }
  // bitrate in bit/s; 0 or less turns the backlog test off.
  void setPacing(double bitrate, double fps, double minBacklogMillis);
  void setRoute(TransportRoute route);
  // None or 0 switches the in-flight limit off.
  void setInFlightLimit(std::optional<double> millis);
  void setReedSolomon(bool enabled);
  void setFirstCopyHold(double bitsPerSecond);
  void noteRoundTrip(uint64_t micros);

  // The backlog limit in bytes, without raise; 0 when pacing is off.
  [[nodiscard]] int64_t backlogLimit() const;
  [[nodiscard]] bool isBacklogged();
  [[nodiscard]] bool needsKeyframe() const;
  [[nodiscard]] LastSent lastSent() const;
  [[nodiscard]] int64_t lastSentBytes() const;
  [[nodiscard]] Statistics statistics() const;
  [[nodiscard]] int64_t fecGroupSize() const;
  [[nodiscard]] double lossEstimate() const;
  [[nodiscard]] std::optional<uint64_t> roundTripMicros() const;
  [[nodiscard]] FECShape fecShape(int64_t frameBytes, bool keyframe) const;

  // Sends one encoded frame: true when sent, false when skipped (a skip sets
  // needsKeyframe; only key or recovery frames go out until one does). A
  // path error mid-frame also sets needsKeyframe, since the viewer holds a
  // broken frame; the caller treats the frame as not sent.
  [[nodiscard]] std::expected<bool, SendError> send(base::ByteView frame, bool keyframe, bool chroma444,
                                                    uint8_t display, bool recovery);
  // Resends the fragments a NACK names, as far as the budget allows.
  void retransmit(const viewer_protocol::Nack& nack);
  void onFeedback(const viewer_protocol::TransportFeedback& feedback);

 private:
  static constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

  struct SentAt {
    uint32_t seq = 0;
    uint64_t micros = 0;
    int64_t bytes = 0;
    uint64_t departed = 0;  // when the frame left the path's queue; 0 = not known
  };
  struct ResumeKeyframe {
    uint32_t seq = 0;
    uint64_t micros = 0;
  };
  struct DelayFloor {
    uint64_t previous = kMax;
    uint64_t current = kMax;
    uint64_t since = 0;
  };

  struct State {
    State(int64_t size, std::optional<int64_t> fixedGroup, bool rs, const RetransmitConfig& config);

    Packetizer packetizer;
    PacketBatch batch;
    std::optional<int64_t> fixedGroupSize;
    bool reedSolomon;
    AdaptiveFEC fec;
    RetransmitBuffer buffer;
    double tokens;
    uint32_t frameSeq = 0;
    bool needsKeyframe = false;
    LastSent lastSent;
    int64_t lastSentBytes = 0;
    Statistics statistics;
    base::Bytes scratch;
    int64_t datagramCapacity;
    int64_t frameBytes = 0;
    int64_t backlogFloorBytes = 0;
    int64_t recentLargest = 0;
    uint64_t graceUntilMicros = 0;
    std::array<SentAt, 256> sentAt{};
    double firstCopyHoldBitsPerSecond = 0;
    uint64_t inFlightLimitMicros = 0;
    std::optional<uint32_t> highestSeen;
    std::optional<uint64_t> lastReportMicros;
    DelayFloor reportDelayFloor;
    uint32_t floorFromSeq = 1;
    uint32_t departedThrough = 0;
    uint64_t observedMicros = 0;
    std::optional<uint64_t> heardMicros;
    std::optional<uint32_t> resendFromSeq;
    std::optional<ResumeKeyframe> resumeKeyframe;
    bool relayed = false;
  };

  // All of these run with mutex_ held.
  [[nodiscard]] int64_t backlogLimitLocked(bool raise, uint64_t now) const;
  [[nodiscard]] int64_t payloadBase() const;
  [[nodiscard]] FECShape shapeLocked(int64_t frameBytes, bool keyframe) const;
  void accountDepartures(std::optional<int64_t> queued, uint64_t now);
  [[nodiscard]] bool tooMuchInFlight(uint64_t now) const;
  void noteReport(uint32_t highest, uint64_t now);
  void noteHeard(uint64_t now);
  void resendFragment(uint32_t seq, int64_t fragment, uint64_t now, int64_t& budget, int64_t& spent, int copies,
                      uint64_t firstWait, uint64_t interval);

  [[nodiscard]] int64_t datagramSize(uint64_t now);

  std::shared_ptr<DatagramPath> path_;
  RetransmitConfig config_;
  ClockFunction clock_;

  mutable std::mutex mutex_;
  State state_;

  // The datagram size cache; used by send only, refreshed through the flag.
  std::mutex sizeMutex_;
  int64_t cachedSize_;
  uint64_t sizeReadAt_;
  std::atomic<bool> sizeStale_{false};

  std::atomic<bool> inFlightOn_{false};
};

}  // namespace halvern::media_transport

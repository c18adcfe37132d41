#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "media-transport/DriftController.hpp"
#include "viewer-protocol/AudioReport.hpp"

namespace halvern::media_transport {

using base::ByteView;

// The receiving side of the audio stream. Stores the packets of the newest
// datagrams by sequence number (repeats included), keeps a target delay
// that covers the measured delay variation, starts playing once the
// buffered delay reaches it, and yields one playout per output tick: a
// packet, a request to conceal a missing one, or silence. It also steers
// the output's playback rate. All storage is allocated at creation; insert
// and pull allocate nothing. Times in µs on the caller's clock (below 2^63).
class AudioJitterBuffer {
 public:
  struct Config {
    int64_t minTargetMicros = 10'000;
    int64_t maxTargetMicros = 120'000;  // also the cap of the underrun boost
    int64_t startTargetMicros = 30'000;
    int64_t windowMicros = 2'000'000;  // how far back delay samples are kept
    int64_t marginMicros = 2'500;
    int64_t underrunStepMicros = 10'000;
    int64_t boostHoldMicros = 2'000'000;
    double boostDecayPerSecond = 5'000;
    int64_t bandMicros = 10'000;  // dead band around the target for coarse steps
    int64_t shrinkHoldMicros = 2'000'000;
    double coarseRatePPM = 5'000;
    int64_t maxConcealed = 6;
    int64_t silentPacketMaxBytes = 3;
    int64_t slots = 64;
  };

  struct Statistics {
    int64_t datagrams = 0;
    int64_t played = 0;
    int64_t recovered = 0;  // played packets that came as a repeat
    int64_t concealed = 0;
    int64_t late = 0;
    int64_t underruns = 0;
    int64_t droppedForShrink = 0;
    int64_t insertedForGrowth = 0;
    int64_t rebuffers = 0;
    int64_t otherEpoch = 0;
    int64_t malformed = 0;
    bool operator==(const Statistics&) const = default;
  };

  struct Playout {
    struct Packet {
      uint16_t seq;
      ByteView bytes;  // valid only during the pull's callback
      bool discontinuity;
    };
    struct Conceal {
      uint16_t seq;
    };
    struct Silence {};
    std::variant<Packet, Conceal, Silence> value;
  };

  static constexpr int64_t kMaxPacketBytes = 1276;

  AudioJitterBuffer(Config config, int64_t frameMicros);

  // True when the datagram parsed and is of the accepted epoch.
  bool insert(ByteView datagram, uint64_t arrivalMicros);

  // Calls `consume(const Playout&)` exactly once with this tick's playout.
  template <typename F>
  void pull(uint64_t nowMicros, F&& consume) {
    const Playout playout = pullOne(nowMicros);
    consume(playout);
  }

  // Fills a report from the interval counters and restarts them.
  viewer_protocol::AudioReport makeReport(int64_t outputLatencyMicros, int64_t avSkewMicros);

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const Statistics& statistics() const { return statistics_; }
  [[nodiscard]] const DriftController& drift() const { return drift_; }
  [[nodiscard]] int64_t delayMicros() const { return delayMicros_; }
  [[nodiscard]] bool isPlaying() const { return isPlaying_; }
  [[nodiscard]] uint16_t highestSeq() const { return highestSeq_; }
  [[nodiscard]] int64_t targetMicros() const;
  [[nodiscard]] double rateAdjustmentPPM() const { return coarse_ != 0 ? coarse_ : drift_.outputPPM(); }
  [[nodiscard]] std::optional<uint8_t> epoch() const { return epoch_; }
  void setEpoch(std::optional<uint8_t> epoch) { epoch_ = epoch; }
  [[nodiscard]] int64_t syncExtraMicros() const { return syncExtraMicros_; }
  void setSyncExtraMicros(int64_t micros) { syncExtraMicros_ = micros; }

 private:
  struct Interval {
    int64_t received = 0, recovered = 0, concealed = 0, late = 0;
  };

  Playout pullOne(uint64_t nowMicros);
  // Plays the packet at the play position, which the caller found held.
  Playout playHeld();
  void store(uint16_t p, ByteView bytes, uint8_t flags);
  void clearSlot(size_t slot);
  [[nodiscard]] bool holds(uint16_t seq) const;
  [[nodiscard]] size_t slotOf(uint16_t seq) const { return seq % static_cast<size_t>(config_.slots); }
  void addDelaySample(int64_t arrival, int64_t transit);
  void recomputeTarget();

  Config config_;
  int64_t frameMicros_;
  std::optional<uint8_t> epoch_;
  int64_t syncExtraMicros_ = 0;
  Statistics statistics_;
  DriftController drift_;
  int64_t delayMicros_ = 0;
  bool isPlaying_ = false;
  uint16_t highestSeq_ = 0;

  // Packet store: one slot per sequence number modulo `slots`.
  std::vector<uint8_t> storage_;
  std::vector<uint16_t> slotSeq_;
  std::vector<int64_t> slotLength_;  // -1: empty
  std::vector<uint8_t> slotFlags_;   // bit 0: came as a repeat; bit 1: discontinuity
  int64_t held_ = 0;

  uint16_t nextSeq_ = 0;
  bool hasSeq_ = false;

  // The sender's capture clock made continuous across 32-bit wrap.
  bool hasCapture_ = false;
  uint32_t lastCapture_ = 0;
  int64_t captureUnwrapped_ = 0;
  uint16_t refSeq_ = 0;
  int64_t refCapture_ = 0;

  // Ring of (arrival, transit) samples over the last window.
  std::vector<int64_t> windowArrival_;
  std::vector<int64_t> windowTransit_;
  size_t windowStart_ = 0;
  size_t windowCount_ = 0;
  std::vector<int64_t> scratch_;
  int64_t minTransit_ = 0;
  int64_t insertsSinceTarget_ = 0;

  int64_t jitterTarget_;
  int64_t redundancyDepth_ = 1;
  int64_t boost_ = 0;
  std::optional<uint64_t> lastUnderrun_;

  std::optional<uint64_t> lastPull_;
  std::optional<uint64_t> aboveSince_;
  double coarse_ = 0;
  int64_t concealedInRow_ = 0;
  std::optional<uint16_t> heldForSeq_;

  Interval interval_;
};

}  // namespace halvern::media_transport

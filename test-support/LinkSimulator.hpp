#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "base/Bytes.hpp"
#include "media-transport/DatagramPath.hpp"
#include "media-transport/FeedbackBuilder.hpp"
#include "media-transport/Reassembler.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::test_support {

// A deterministic, virtual-time model of one viewer's path: a drop-tail
// bottleneck queue served at a rate that may step, a one-way delay with
// order-keeping jitter, random and burst (two-state) loss, and the viewer's
// side, which reassembles the video and builds the transport feedback the
// real viewer would, returned to the sender after the reverse delay.
//
// The sender's datagram path: whatever is sent enters the bottleneck at
// now(). Time moves only through advanceTo(). All randomness comes from one
// seeded generator, so a run is reproducible.
class LinkSimulator final : public media_transport::DatagramPath {
 public:
  using media_transport::DatagramPath::send;

  struct CapacityStep {
    uint64_t atMicros = 0;
    double bitsPerSecond = 0;
  };

  struct Config {
    double bitsPerSecond = 10'000'000;
    int64_t queueBytes = 250'000;
    uint64_t oneWayDelayMicros = 20'000;  // each way
    uint64_t jitterMicros = 0;            // uniform extra delay, order kept
    double randomLoss = 0;                // per datagram
    double burstEnter = 0;                // per datagram: good to bad
    double burstExit = 0.3;               // per datagram: bad to good
    uint64_t feedbackIntervalMicros = 20'000;
    bool feedbackLost = false;  // a viewer whose reports never arrive
    int64_t datagramSize = 1200;
    uint64_t seed = 1;
    uint32_t viewerClockOffset = 0xFFF0'0000;  // the viewer's stamps wrap early
    std::vector<CapacityStep> steps;           // in time order
  };

  // One datagram's life at the bottleneck (delivered ones only).
  struct Passage {
    uint64_t enteredMicros = 0;
    uint64_t serviceMicros = 0;  // when its first bit went on the link
    uint64_t departedMicros = 0;
    int64_t bytes = 0;
    uint8_t type = 0;
  };

  struct Totals {
    int64_t sent = 0;
    int64_t sentBytes = 0;
    int64_t delivered = 0;
    int64_t deliveredBytes = 0;
    int64_t droppedForQueue = 0;
    uint64_t lastQueueDropMicros = 0;  // 0: none yet
    int64_t droppedForLoss = 0;
    int64_t reports = 0;
  };

  explicit LinkSimulator(Config config, uint64_t startMicros = 1'000'000);

  // DatagramPath: the sender's side.
  int64_t maxDatagramSize() const override { return config_.datagramSize; }
  int64_t sendBufferSpace() override { return int64_t{1} << 30; }
  media_transport::PathResult send(base::Bytes datagram) override { return send(base::ByteView(datagram)); }
  media_transport::PathResult send(base::ByteView datagram) override;
  // The sending host's own queue is not modelled.
  std::optional<int64_t> queuedBytes() override { return std::nullopt; }

  // Runs every event up to t; returns the reports that reached the sender
  // by then, oldest first.
  [[nodiscard]] std::vector<viewer_protocol::TransportFeedback> advanceTo(uint64_t t);

  [[nodiscard]] uint64_t now() const { return now_; }
  [[nodiscard]] double rateAt(uint64_t t) const;
  [[nodiscard]] const Totals& totals() const { return totals_; }
  [[nodiscard]] const std::vector<Passage>& passages() const { return passages_; }
  [[nodiscard]] const media_transport::Reassembler::Statistics& viewerStatistics() const {
    return reassembler_.statistics();
  }
  // Every datagram as it reached the viewer, when recording is on.
  bool recordArrivals = false;
  std::vector<std::pair<uint64_t, base::Bytes>> arrivals;

 private:
  struct Packet {
    base::Bytes bytes;
    uint64_t entered = 0;
    uint64_t service = 0;
    uint64_t due = 0;  // departure at the bottleneck, then arrival at the viewer
  };
  struct Report {
    viewer_protocol::TransportFeedback feedback;
    uint64_t due = 0;
  };

  [[nodiscard]] double uniform();
  [[nodiscard]] bool lose();
  void startService(uint64_t t);
  void arrive(Packet& packet);
  void report(uint64_t t);

  Config config_;
  uint64_t now_;
  std::mt19937_64 random_;
  bool burstBad_ = false;
  std::deque<Packet> waiting_;
  int64_t waitingBytes_ = 0;
  std::optional<Packet> inService_;
  std::deque<Packet> flying_;
  std::deque<Report> reports_;
  uint64_t lastArrivalDue_ = 0;
  uint64_t nextReport_;
  media_transport::FeedbackBuilder builder_;
  media_transport::Reassembler reassembler_;
  Totals totals_;
  std::vector<Passage> passages_;
};

}  // namespace halvern::test_support

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "test-support/LinkSimulator.hpp"
#include "base/Bytes.hpp"
#include "media-transport/FrameSender.hpp"
#include "media-transport/MediaScheduler.hpp"
#include "media-transport/RateController.hpp"

namespace halvern::test_support {

// One session's send loop on virtual time, as the host engine runs it: an
// encoder model hands frames sized to the controller's video bitrate to a
// real FrameSender, which sends through the video lane of a real
// MediaScheduler, drained every millisecond into the LinkSimulator; the
// viewer's feedback drives the RateController, whose target paces the
// scheduler; padding probes run when the controller asks for them.
class SimulatedSession {
 public:
  struct Config {
    LinkSimulator::Config link;
    media_transport::RateController::Config controller;
    media_transport::MediaScheduler::Config scheduler;
    double fps = 60;
    // The encoder never produces more than this (a still screen makes
    // little); none means it fills the video bitrate.
    std::optional<double> demandBitsPerSecond;
    int64_t keyframeInterval = 0;   // frames; 0 = only when the sender asks
    double keyframeScale = 4;       // key frame size over a normal frame
    double audioBitsPerSecond = 0;  // 20 ms packets on the audio lane
    bool probes = true;
  };

  // One sample of the controller's state, every 100 ms.
  struct Sample {
    uint64_t micros = 0;
    double targetBitrate = 0;
    double linkRate = 0;
  };

  explicit SimulatedSession(Config config);

  // Runs the loop until t (µs of virtual time), in 1 ms steps.
  void runUntil(uint64_t t);
  // Runs for this long from now.
  void runFor(uint64_t micros) { runUntil(now_ + micros); }

  [[nodiscard]] uint64_t now() const { return now_; }
  [[nodiscard]] LinkSimulator& link() { return *link_; }
  [[nodiscard]] media_transport::MediaScheduler& scheduler() { return *scheduler_; }
  [[nodiscard]] media_transport::FrameSender& sender() { return *sender_; }
  [[nodiscard]] media_transport::RateController& controller() { return controller_; }
  [[nodiscard]] const std::vector<Sample>& samples() const { return samples_; }
  // Bits delivered over [from, to) against what the link could carry then.
  [[nodiscard]] double utilisation(uint64_t from, uint64_t to) const;
  // The p-quantile (0..1) of the time datagrams waited in the bottleneck
  // queue over [from, to), in ms.
  [[nodiscard]] double queueDelayMillis(uint64_t from, uint64_t to, double p) const;
  // The first sample at or after `from` whose target satisfies the test.
  template <typename Test>
  [[nodiscard]] std::optional<uint64_t> firstSample(uint64_t from, Test test) const {
    for (const Sample& s : samples_) {
      if (s.micros >= from && test(s.targetBitrate)) return s.micros;
    }
    return std::nullopt;
  }
  [[nodiscard]] int64_t framesOffered() const { return framesOffered_; }
  [[nodiscard]] int64_t framesRefused() const { return framesRefused_; }

 private:
  void sendFrame(double nowMillis);
  void sendAudio();

  Config config_;
  uint64_t now_;
  std::shared_ptr<LinkSimulator> link_;
  std::unique_ptr<media_transport::MediaScheduler> scheduler_;
  std::unique_ptr<media_transport::FrameSender> sender_;
  media_transport::RateController controller_;
  uint64_t nextFrame_;
  uint64_t nextAudio_;
  uint64_t nextTick_;
  bool probing_ = false;
  int64_t frameCount_ = 0;
  uint16_t audioSeq_ = 0;
  int64_t framesOffered_ = 0;
  int64_t framesRefused_ = 0;
  int64_t repairBytesAtTick_ = 0;
  int64_t bytesAtTick_ = 0;
  std::vector<Sample> samples_;
  base::Bytes frame_;
};

}  // namespace halvern::test_support

#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "media-transport/RateController.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport::testing {

// Feeds a RateController by hand: one frame per report interval, sent at a
// chosen rate, delivered at a chosen rate with a chosen queueing delay, as
// the viewer's feedback would describe it. Times in ms.
struct ControllerFeed {
  RateController controller;
  double now = 10'000;
  uint32_t frame = 0;
  double baseDelayMillis = 20;
  // Delay samples carry the sender's and the viewer's µs stamps; the
  // viewer's clock is offset so that its stamps wrap during a test.
  uint32_t viewerOffset = 0xFFFF'0000;

  explicit ControllerFeed(RateController::Config config = {}) : controller(config) {
    controller.setRoute(TransportRoute::direct, now, 0);
  }

  struct Step {
    double sentRate = 8'000'000;
    double deliveredRate = 8'000'000;
    double queueMillis = 0;
    uint64_t lostBitmap = 0;
    double interval = 20;
    bool samples = true;
    bool sends = true;
    int64_t extraDatagrams = 0;  // received besides this step's own frame
  };

  [[nodiscard]] static uint32_t micros(double ms) { return static_cast<uint32_t>(static_cast<int64_t>(ms * 1000)); }

  // Sends one frame, lets the interval pass, and hands in its report.
  double step(const Step& s) {
    const double sentAt = now;
    const double bytes = s.sentRate * s.interval / 8000;
    const auto datagrams = static_cast<int64_t>(std::ceil(bytes / 1200));
    if (s.sends) {
      frame += 1;
      controller.noteSent(frame, datagrams, static_cast<int64_t>(bytes), now);
    }
    now += s.interval;
    viewer_protocol::TransportFeedback report;
    report.highestFrameSeq = frame;
    report.intervalMillis = static_cast<uint16_t>(s.interval);
    report.receivedBytes = static_cast<uint32_t>(s.deliveredRate * s.interval / 8000);
    const double share = s.sentRate > 0 ? std::min(s.deliveredRate / s.sentRate, 1.0) : 0.0;
    report.receivedDatagrams =
        static_cast<uint16_t>(std::llround(static_cast<double>(datagrams) * share) + s.extraDatagrams);
    report.lostFrameBitmap = s.lostBitmap;
    if (s.samples && s.sends) {
      const uint32_t send = micros(sentAt);
      report.samples.push_back({send, send + viewerOffset + micros(baseDelayMillis + s.queueMillis)});
    }
    return controller.onFeedback(report, now);
  }

  double run(int reports, const Step& s) {
    double target = controller.targetBitrate();
    for (int i = 0; i < reports; ++i) target = step(s);
    return target;
  }
};

}  // namespace halvern::media_transport::testing

/*
 * Checks when a KeyframeGate lets a viewer's request force a new key frame, using plain
 * microsecond times passed in by the tests. The answer depends on the reason, on the time since
 * the last key frame or grant, and on what feedback says about that key frame, so the calls must
 * come in time order.
 */
#include "media-transport/KeyframeGate.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using viewer_protocol::KeyframeReason;
using viewer_protocol::TransportFeedback;

TEST(KeyframeGateTest, ForcesAtABoundedRateForLostFrames) {
  struct Case {
    const char* name;
    KeyframeReason reason;
    uint64_t sinceKeyframe;
    bool force;
  };
  const Case cases[] = {
      {"lost frame too soon", KeyframeReason::frameLost, 499'999, false},
      {"lost frame after the interval", KeyframeReason::frameLost, 500'000, true},
      {"decoder error at once", KeyframeReason::decoderError, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyframeGate gate;
    gate.keyframeSent(7, 1'000'000);
    EXPECT_EQ(gate.shouldForce(c.reason, 1'000'000 + c.sinceKeyframe), c.force);
    EXPECT_EQ(gate.refusedSinceKeyframe, !c.force);
  }
  KeyframeGate fresh;
  // With no key frame sent yet, there is no interval to wait out.
  EXPECT_TRUE(fresh.shouldForce(KeyframeReason::frameLost, 5));
  // Pending for a second: even a decoder error is refused.
  EXPECT_FALSE(fresh.shouldForce(KeyframeReason::decoderError, 999'999 + 5));
  EXPECT_EQ(fresh.refused, 1);
  EXPECT_FALSE(fresh.refusedSinceKeyframe);
  // Exactly 1,000,000 µs after the grant at 5, the pending request no longer blocks.
  EXPECT_TRUE(fresh.shouldForce(KeyframeReason::decoderError, 1'000'005));
}

TEST(KeyframeGateTest, LostKeyframeHonoursRefusedRequests) {
  KeyframeGate gate;
  gate.keyframeSent(40, 1'000'000);
  EXPECT_FALSE(gate.shouldForce(KeyframeReason::frameLost, 1'100'000));
  TransportFeedback report;
  report.highestFrameSeq = 45;
  // Bit n stands for frame highestFrameSeq - n, so 45 - 4 = 41.
  report.lostFrameBitmap = uint64_t{1} << 4;  // frame 41
  EXPECT_FALSE(gate.noteFeedback(report));
  report.lostFrameBitmap = uint64_t{1} << 5;  // frame 40, the key frame
  EXPECT_TRUE(gate.noteFeedback(report));
  EXPECT_FALSE(gate.noteFeedback(report)) << "once per key frame";
  // Granted only 100,001 µs after the key frame, because that frame was reported lost.
  EXPECT_TRUE(gate.shouldForce(KeyframeReason::frameLost, 1'100'001));
  // Acknowledging viewers get key frames until they first acknowledge.
  KeyframeGate acks;
  acks.receiverAcknowledges = true;
  acks.keyframeSent(1, 0);
  EXPECT_TRUE(acks.shouldForce(KeyframeReason::frameLost, 10));
  acks.keyframeSent(2, 20);
  TransportFeedback ack;
  ack.ackFrameSeq = 2;
  EXPECT_FALSE(acks.noteFeedback(ack));
  // After the acknowledgement the usual interval applies again.
  EXPECT_FALSE(acks.shouldForce(KeyframeReason::frameLost, 30));
}

}  // namespace
}  // namespace halvern::media_transport

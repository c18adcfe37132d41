/*
 * Drives a Reassembler with generated datagrams and a clock moved by hand, and checks delivery
 * order, loss reports, timing and limits. packetize cuts frame bytes into datagrams, receive takes
 * them one at a time, and describe turns the returned events into short strings: F for a delivered
 * frame, L for a lost one. Time passes only where a test changes `now` or adds an offset, so
 * limits are checked to the microsecond. State builds up from call to call, so the order of steps
 * matters, and a delta frame is delivered only after a key frame.
 */
#include "media-transport/Reassembler.hpp"

#include <gtest/gtest.h>

#include "media-transport/tests/ReassemblyRig.hpp"

namespace halvern::media_transport {
namespace {

using testing::describe;
using testing::fragment;
using testing::frameBytes;
using testing::packetize;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

constexpr VideoFlags kKey = VideoFlags::keyframe;
constexpr VideoFlags kDelta{};

struct ReassemblerTest : ::testing::Test {
  // At most 32 frames are held as pending; some tests below rely on this number.
  Reassembler r{32};
  uint64_t now = 1'000'000;

  // Hands over all datagrams at the same `now` and joins the events in order, so a result can span
  // several datagrams.
  std::vector<ReassemblyEvent> feed(const std::vector<Datagram>& ds) {
    std::vector<ReassemblyEvent> all;
    for (const Datagram& d : ds) {
      auto events = r.receive(d, now);
      all.insert(all.end(), events.begin(), events.end());
    }
    return all;
  }
  // The default 250 bytes make three fragments, so a test can leave out the first, middle or last
  // one.
  std::vector<ReassemblyEvent> sendFrame(uint32_t seq, VideoFlags flags, int64_t size = 250) {
    return feed(packetize(frameBytes(seq, size), seq, flags));
  }
};

TEST_F(ReassemblerTest, WaitsForKeyframeThenDeliversInOrder) {
  // The frame is complete but has nothing to build on: it is counted as dropped, gives no event
  // and is not acknowledged.
  EXPECT_TRUE(sendFrame(1, kDelta).empty());
  EXPECT_EQ(r.statistics().framesDroppedAwaitingKeyframe, 1);
  EXPECT_FALSE(r.acknowledgedFrameSeq());

  const auto events = sendFrame(2, kKey);
  ASSERT_EQ(describe(events), (std::vector<std::string>{"F2"}));
  const ReassembledFrame& f = *events[0].frame();
  EXPECT_EQ(f.data, frameBytes(2, 250));
  EXPECT_EQ(f.flags, kKey);
  EXPECT_EQ(f.sendTimeMicros, 1000u);
  EXPECT_TRUE(r.hasReference());
  EXPECT_FALSE(r.awaitingKeyframe());
  EXPECT_EQ(r.acknowledgedFrameSeq(), 2u);

  EXPECT_EQ(describe(sendFrame(3, kDelta)), (std::vector<std::string>{"F3"}));
  EXPECT_EQ(r.statistics().framesDelivered, 2);
}

TEST_F(ReassemblerTest, CompleteKeyframeEndsTheIncompleteFrameBeforeIt) {
  sendFrame(4, kKey);
  auto five = packetize(frameBytes(5, 250), 5, kDelta);
  five.pop_back();
  EXPECT_TRUE(feed(five).empty());
  // Frame 6 needs no earlier frame, so frame 5 is given up at once, without any timeout. The loss
  // is reported before the delivery to keep the events in frame order.
  EXPECT_EQ(describe(sendFrame(6, kKey)), (std::vector<std::string>{"L5", "F6"}));
  EXPECT_EQ(r.statistics().framesLost, 1);
}

TEST_F(ReassemblerTest, LateAndDuplicateDatagrams) {
  const auto four = packetize(frameBytes(4, 250), 4, kKey);
  feed(four);
  EXPECT_TRUE(r.receive(four[0], now).empty());
  EXPECT_TRUE(sendFrame(3, kKey).empty());
  // One repeat from frame 4 plus the three fragments of frame 3. Being a key frame does not help
  // frame 3, since a later frame was already delivered.
  EXPECT_EQ(r.statistics().lateDatagrams, 4);

  // A second copy changes times and counters only.
  auto five = packetize(frameBytes(5, 250), 5, kDelta);
  // Three datagrams but only two different fragments. If the copy counted, the frame would look
  // complete before five[2] arrives.
  feed({five[0], five[0], five[1]});
  EXPECT_EQ(describe(feed({five[2]})), (std::vector<std::string>{"F5"}));
}

TEST_F(ReassemblerTest, LongJumpsDeclareTheGapLost) {
  struct Case {
    const char* name;
    uint32_t target;
    size_t gapEvents;
    int64_t gapLost;
  };
  // Frame 10 is the last one seen, so the gap is 51 - 10 - 1 = 40 or 111 - 10 - 1 = 100. The event
  // list stops at 64, while the counter takes all 100.
  const Case cases[] = {
      {"gap of 40 is reported whole", 51, 40, 40},
      {"gap of 100 reports 64 events", 111, 64, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler fresh(32);
    for (uint32_t s = 1; s <= 10; ++s) {
      auto ds = packetize(frameBytes(s, 250), s, s == 1 ? kKey : kDelta);
      if (s >= 9) ds.pop_back();  // 9 and 10 stay incomplete
      for (const auto& d : ds) (void)fresh.receive(d, now);
    }
    const auto events = fresh.receive(fragment(packetize(frameBytes(c.target, 250), c.target, kDelta), 0), now);
    // The 2 stands for the incomplete frames 9 and 10, which are reported ahead of the gap: 42
    // events for the first case, 66 for the second.
    ASSERT_EQ(events.size(), 2 + c.gapEvents);
    EXPECT_EQ(describe(events)[0], "L9");
    EXPECT_EQ(describe(events)[1], "L10");
    EXPECT_EQ(describe(events)[2], "L11");
    EXPECT_EQ(fresh.statistics().framesLost, 2 + c.gapLost);
    EXPECT_TRUE(fresh.awaitingKeyframe());
    EXPECT_TRUE(fresh.keyframeRequestDue(now));
    // Everything up to the target is finished.
    EXPECT_TRUE(fresh.receive(fragment(packetize(frameBytes(50, 250), 50, kDelta), 0), now).empty());
    // Frame 50 lies below both targets, 51 and 111, so it is late in either case.
    EXPECT_EQ(fresh.statistics().lateDatagrams, 1);
  }
}

TEST_F(ReassemblerTest, GapOfExactlyTheLimitMakesPlaceholdersThenTrims) {
  // Frames 2 to 33 are a gap of 32, which still fits the limit. They become pending records rather
  // than losses, unlike the longer jumps above.
  sendFrame(1, kKey);
  const auto events = r.receive(fragment(packetize(frameBytes(34, 250), 34, kDelta), 0), now);
  // 32 placeholders plus frame 34's record: the oldest one goes.
  EXPECT_EQ(describe(events), (std::vector<std::string>{"L2"}));
  EXPECT_EQ(r.pendingFrames(), 32);
}

// Frame 0 follows 4294967295, so the order has to be judged around the wrap; a plain less-than
// would treat frame 0 as late.
TEST_F(ReassemblerTest, FrameNumbersWrap) {
  sendFrame(0xFFFFFFFE, kKey);
  EXPECT_EQ(describe(sendFrame(0xFFFFFFFF, kDelta)), (std::vector<std::string>{"F4294967295"}));
  EXPECT_EQ(describe(sendFrame(0, kDelta)), (std::vector<std::string>{"F0"}));
  EXPECT_EQ(describe(sendFrame(1, kDelta)), (std::vector<std::string>{"F1"}));
}

TEST_F(ReassemblerTest, FragmentCountDisagreementIsIgnored) {
  sendFrame(1, kKey);
  auto two = packetize(frameBytes(2, 250), 2, kDelta);  // 3 fragments
  feed({two[0]});
  // Only the copy gets the wrong count; two[1] stays intact and is sent afterwards. The count from
  // the first datagram stands, and the frame completes with three fragments.
  auto other = two[1];
  std::get<Datagram::Video>(other.value).header.fragmentCount = 12;
  EXPECT_TRUE(r.receive(other, now).empty());
  EXPECT_EQ(describe(feed({two[1], two[2]})), (std::vector<std::string>{"F2"}));
}

TEST_F(ReassemblerTest, FirstAnsweredRequestGivesRoundTripSample) {
  sendFrame(1, kKey);
  auto two = packetize(frameBytes(2, 250), 2, kDelta);
  // Fragment 1 is the only hole, so the request and its answer can be paired without doubt.
  feed({two[0], two[2]});
  now += 30'000;  // past the tail wait
  const auto nack = r.makeNack(now);
  ASSERT_TRUE(nack);
  ASSERT_EQ(nack->entries.size(), 1u);
  EXPECT_EQ(nack->entries[0].firstFragment, 1);
  const uint64_t asked = now;
  now = asked + 30'000;
  EXPECT_EQ(describe(r.receive(testing::retransmitted(two[1]), now)), (std::vector<std::string>{"F2"}));
  EXPECT_EQ(r.smoothedRTTMicros(), 30'000u);
  // The first sample is taken whole, not averaged with a starting value. The wait fits 1.25 x
  // 30,000 + 2,000 = 39,500.
  EXPECT_EQ(r.retransmitWaitMicros(), 39'500u);
  EXPECT_EQ(r.statistics().retransmissionsReceived, 1);
}

// The first block gives the values before any sample. With a round trip of 200,000 the retransmit
// wait is 1.25 x 200,000 + 2,000 = 252,000, and the key frame retry wait is twice that.
TEST_F(ReassemblerTest, DerivedTimingsFollowTheRoundTrip) {
  EXPECT_EQ(r.retransmitWaitMicros(), 20'000u);
  EXPECT_EQ(r.tailWaitMicros(), 20'000u);
  EXPECT_EQ(r.progressWindowMicros(), 100'000u);
  EXPECT_EQ(r.holdLimitMicros(), 500'000u);
  EXPECT_EQ(r.keyframeRetryWaitMicros(), 250'000u);
  EXPECT_EQ(r.roundWindowMicros(), 100'000u);
  r.observeRTT(200'000);
  EXPECT_EQ(r.retransmitWaitMicros(), 252'000u);
  EXPECT_EQ(r.holdLimitMicros(), 1'200'000u);
  EXPECT_EQ(r.keyframeRetryWaitMicros(), 504'000u);
  EXPECT_EQ(r.roundWindowMicros(), 500'000u);  // capped by maxHoldMicros
  r.observeRTT(100'000);
  EXPECT_EQ(r.smoothedRTTMicros(), 187'500u);  // (100,000 + 7 x 200,000) / 8
  // Huge samples saturate instead of wrapping.
  Reassembler huge(32);
  huge.observeRTT(UINT64_MAX);
  EXPECT_EQ(huge.retransmitWaitMicros(), UINT64_MAX);
  EXPECT_EQ(huge.holdLimitMicros(), UINT64_MAX);
  EXPECT_EQ(huge.keyframeRetryWaitMicros(), UINT64_MAX);
  // Averaging two equal samples must return the same value, although the weighted sum of eight
  // times UINT64_MAX does not fit in 64 bits.
  huge.observeRTT(UINT64_MAX);
  EXPECT_EQ(huge.smoothedRTTMicros(), UINT64_MAX);
}

TEST_F(ReassemblerTest, ExpiryOfStalledFrames) {
  struct Case {
    const char* name;
    uint64_t lastArrivalOffset;  // after the first datagram
    uint64_t expireOffset;
    bool lost;
  };
  // Never requested, first sends stopped: lost 100 ms after the last one,
  // never before the 100 ms age.
  const Case cases[] = {
      {"quiet 99.999 ms", 0, 99'999, false},
      {"quiet 100 ms", 0, 100'000, true},
      {"still arriving at 480 ms", 450'000, 499'999, false},
      {"hold limit at 500 ms", 450'000, 500'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler fresh(32);
    const uint64_t t0 = 5'000'000;
    // Four fragments, of which two are sent, so the frame can end only by expiry.
    auto ds = packetize(frameBytes(1, 400), 1, kKey);
    (void)fresh.receive(ds[0], t0);
    (void)fresh.receive(ds[1], t0 + c.lastArrivalOffset);
    // In the last case the quiet time is only 50,000, so the loss comes from the hold limit,
    // counted from the first datagram. One microsecond earlier the frame is still kept.
    const auto events = fresh.expire(t0 + c.expireOffset);
    EXPECT_EQ(describe(events), c.lost ? std::vector<std::string>{"L1"} : std::vector<std::string>{});
  }
}

TEST_F(ReassemblerTest, KeyframeRequests) {
  EXPECT_FALSE(r.keyframeRequestDue(now));            // the first one waits an interval
  EXPECT_FALSE(r.keyframeRequestDue(now + 249'999));
  EXPECT_TRUE(r.keyframeRequestDue(now + 250'000));
  // The request granted at 250,000 starts a new interval, so 10,000 later is too early.
  EXPECT_FALSE(r.keyframeRequestDue(now + 260'000));

  // A key frame's first sends still arriving hold requests back.
  now += 1'000'000;
  auto key = packetize(frameBytes(1, 400), 1, kKey);
  feed({key[0]});
  // 99,999 is one microsecond inside the 100,000 progress window, so the key frame still counts as
  // arriving.
  EXPECT_FALSE(r.keyframeRequestDue(now + 99'999));
  EXPECT_TRUE(r.keyframeRequestDue(now + 99'999 + 250'000));
  feed({key.begin() + 1, key.end()});
  // With the key frame delivered there is nothing left to ask for.
  EXPECT_FALSE(r.keyframeRequestDue(now));

  // The first loss after a delivered frame asks at once.
  auto two = packetize(frameBytes(2, 250), 2, kDelta);
  feed({two[0]});
  EXPECT_EQ(describe(r.expire(now + 500'000)), (std::vector<std::string>{"L2"}));
  EXPECT_TRUE(r.keyframeRequestDue(now + 500'000));
  // Asking at once applies to the first request only; after it the normal interval holds.
  EXPECT_FALSE(r.keyframeRequestDue(now + 500'001));
}

TEST_F(ReassemblerTest, RecoveryPointsNeedAReference) {
  const VideoFlags recovery = VideoFlags::recoveryPoint;
  EXPECT_TRUE(sendFrame(1, recovery).empty());  // no reference yet
  sendFrame(2, kKey);
  // Frame 2 was delivered, but the reset takes the reference away, so recovery point 3 is dropped
  // just like frame 1 was.
  r.resetReference();
  EXPECT_TRUE(r.awaitingKeyframe());
  EXPECT_TRUE(sendFrame(3, recovery).empty());
  EXPECT_EQ(r.statistics().framesDroppedAwaitingKeyframe, 2);

  // With a reference, a recovery point is delivered while awaiting.
  Reassembler second(32);
  for (const auto& d : packetize(frameBytes(1, 250), 1, kKey)) (void)second.receive(d, now);
  auto lost = packetize(frameBytes(2, 250), 2, kDelta);
  (void)second.receive(lost[0], now);
  // Losing frame 2 leaves the reference from frame 1 in place, which is what lets recovery point 3
  // through without a new key frame.
  auto events = second.expire(now + 500'000);
  for (const auto& d : packetize(frameBytes(3, 250), 3, recovery)) {
    auto e = second.receive(d, now + 500'000);
    events.insert(events.end(), e.begin(), e.end());
  }
  EXPECT_EQ(describe(events), (std::vector<std::string>{"L2", "F3"}));
  EXPECT_EQ(second.statistics().recoveryFramesDelivered, 1);
}

TEST_F(ReassemblerTest, SkipsSwallowedFramesForARecoveryPoint) {
  sendFrame(1, kKey);
  auto two = packetize(frameBytes(2, 250), 2, kDelta);
  feed({two[0]});
  // The stream falls silent for longer than the progress window, then a
  // complete recovery point arrives: frame 2 is given up at once.
  now += 200'000;
  EXPECT_EQ(describe(sendFrame(3, VideoFlags::recoveryPoint)), (std::vector<std::string>{"L2", "F3"}));
}

TEST_F(ReassemblerTest, IgnoresOtherDatagrams) {
  EXPECT_TRUE(r.receive(Datagram{viewer_protocol::Ping{}}, now).empty());
  EXPECT_EQ(r.pendingFrames(), 0);
  // Comparing with a fresh Statistics shows that no counter moved, not even the one for late
  // datagrams.
  EXPECT_EQ(r.statistics(), Reassembler::Statistics{});
}

// A hostile sender announcing huge frames cannot make the records grow
// past the byte bound: the oldest are declared lost instead.
TEST_F(ReassemblerTest, BoundsTheBytesHeldAgainstAHostileSender) {
  Reassembler::Config config;
  config.maxPendingBytes = 8 << 20;
  Reassembler bounded(config);
  const base::Bytes payload(1200, 0xAB);
  int64_t lost = 0;
  int64_t peak = 0;
  // The payload adds up to 30 x 200 x 1,200 = 7,200,000 bytes, less than the 8,388,608 allowed,
  // and 30 frames are under the frame limit. The losses expected below therefore depend on the
  // announced fragment slots being counted as well.
  for (uint32_t seq = 1; seq <= 30; ++seq) {
    for (uint16_t i = 0; i < 200; ++i) {
      Datagram::Video v;
      v.header.frameSeq = seq;
      v.header.fragmentCount = 65535;
      // Spreads the fragments over the announced range; the highest index, 199 x 300 = 59,700,
      // still fits in 16 bits and below the count.
      v.header.fragmentIndex = static_cast<uint16_t>(i * 300);
      v.payload = payload;
      for (const auto& e : bounded.receive(Datagram{std::move(v)}, now)) lost += e.lost() ? 1 : 0;
      // Sampled after every datagram, because the total at the end would hide a short rise in
      // between.
      peak = std::max(peak, bounded.pendingBytes());
    }
  }
  EXPECT_LE(peak, config.maxPendingBytes + (4 << 20));  // one record's slots and a fragment over
  EXPECT_LE(bounded.pendingBytes(), config.maxPendingBytes);
  EXPECT_GT(lost, 20);
  // Each loss must appear both as an event and in the counter.
  EXPECT_EQ(bounded.statistics().framesLost, lost);
}

}  // namespace
}  // namespace halvern::media_transport

/*
 * Feeds datagrams with chosen send and arrival times into the feedback builder and checks the
 * reports it makes. Datagrams of one frame form an open group, which becomes a delay sample and
 * feeds the jitter only when a newer frame arrives, so the newest frame is missing from both.
 * Making a report clears the byte and datagram counts, the samples and the noted losses, while the
 * highest frame number carries over.
 */
#include "media-transport/FeedbackBuilder.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

Datagram videoDatagram(uint32_t frame, uint32_t sendTime, bool resent = false) {
  Datagram::Video v;
  v.header.frameSeq = frame;
  v.header.fragmentCount = 1;
  v.header.sendTimeMicros = sendTime;
  if (resent) v.header.flags = VideoFlags::retransmission;
  return Datagram{v};
}

TEST(FeedbackBuilderTest, SilentUntilTheFirstDatagram) {
  FeedbackBuilder b;
  EXPECT_FALSE(b.makeReport(1000, 0, 0, std::nullopt));
  // A ping is not media, so it does not start reporting.
  b.observe(Datagram{viewer_protocol::Ping{}}, 500, 10);
  EXPECT_FALSE(b.makeReport(1000, 0, 0, std::nullopt));
  b.onDatagram(1, 0, 2000, 1200);
  EXPECT_TRUE(b.makeReport(3000, 0, 0, std::nullopt));
  // Nothing arrived since the previous report, yet one is still made: the counts are zero and the
  // caller's queue depth, late frames and acknowledgement pass through.
  const auto empty = b.makeReport(23'000, 4, 7, 99);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->receivedBytes, 0u);
  EXPECT_EQ(empty->receivedDatagrams, 0);
  EXPECT_EQ(empty->decodeQueueDepth, 4);
  EXPECT_EQ(empty->lateFrames, 7);
  EXPECT_EQ(empty->ackFrameSeq, 99u);
}

TEST(FeedbackBuilderTest, IntervalIsRoundedAndAtLeastOneMillisecond) {
  struct Case {
    uint32_t after;
    uint16_t millis;
  };
  // The first interval runs from the first datagram's arrival. 1,500 µs rounds up to 2 ms, 300 µs
  // would round to 0 and is raised to 1, and 100,000 ms exceeds the 16-bit field and is capped.
  for (const Case& c : {Case{20'000, 20}, Case{300, 1}, Case{0, 1}, Case{1'500, 2}, Case{100'000'000, 65'535}}) {
    SCOPED_TRACE(c.after);
    FeedbackBuilder b;
    b.onDatagram(1, 0, 4'000'000'000u, 10);  // the interval wraps past 2^32
    const auto r = b.makeReport(4'000'000'000u + c.after, 0, 0, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->intervalMillis, c.millis);
  }
}

TEST(FeedbackBuilderTest, LostBitmapCountsBackFromTheHighest) {
  FeedbackBuilder b;
  b.onDatagram(100, 0, 0, 10);
  // Bit k stands for frame highest - k: 99 sets bit 1 and 37 sets bit 63. Frame 36 would need bit
  // 64 and 101 is ahead of the highest, so neither shows.
  for (uint32_t lost : {99u, 37u, 36u, 101u}) b.noteLost(lost);
  const auto r = b.makeReport(20'000, 0, 0, std::nullopt);
  EXPECT_EQ(r->lostFrameBitmap, (uint64_t{1} << 1) | (uint64_t{1} << 63));
  EXPECT_EQ(b.makeReport(40'000, 0, 0, std::nullopt)->lostFrameBitmap, 0u);
}

// RFC 3550: J += (|D(i-1, i)| - J) / 16, D the change of transit time.
TEST(FeedbackBuilderTest, JitterFollowsRfc3550OnAKnownArrivalSequence) {
  struct Arrival {
    uint32_t frame;
    uint32_t send;
    uint32_t arrival;
  };
  // Transit times 10, 14, 11, 11, 20 ms (frames closed by their successor).
  const Arrival arrivals[] = {
      {1, 0, 10'000},       {2, 33'000, 47'000},  {3, 66'000, 77'000},
      {4, 99'000, 110'000}, {5, 132'000, 152'000}, {6, 165'000, 170'000},
  };
  FeedbackBuilder b;
  double expected = 0;
  double lastTransit = 0;
  for (size_t i = 0; i < std::size(arrivals); ++i) {
    b.onDatagram(arrivals[i].frame, arrivals[i].send, arrivals[i].arrival, 100);
    // Frame i closes the group of frame i - 1, so the first transit is known at i = 1 and the
    // first difference at i = 2.
    if (i >= 1) {
      const double transit = (arrivals[i - 1].arrival - arrivals[i - 1].send) / 1000.0;
      if (i >= 2) expected += (std::fabs(transit - lastTransit) - expected) / 16.0;
      lastTransit = transit;
    }
    EXPECT_DOUBLE_EQ(b.jitterMillis(), expected) << "after frame " << arrivals[i].frame;
  }
  // 10 -> 14 -> 11 -> 11 -> 20 ms by hand.
  double j = 0;
  // Gives 0.25, 0.4219, 0.3955 and then 0.9333 ms, reported as 933 µs because the conversion
  // truncates. Frame 6 has a transit of 5 ms but is still open, so it adds no term.
  for (double d : {4.0, 3.0, 0.0, 9.0}) j += (d - j) / 16.0;
  EXPECT_DOUBLE_EQ(b.jitterMillis(), j);
  const auto r = b.makeReport(200'000, 0, 0, std::nullopt);
  EXPECT_EQ(r->jitterMicros, static_cast<uint32_t>(j * 1000));
  EXPECT_EQ(r->samples.size(), 5u);
  EXPECT_EQ(r->samples[1], (viewer_protocol::DelaySample{33'000, 47'000}));
}

TEST(FeedbackBuilderTest, TwoTransitsGiveAQuarterMillisecond) {
  FeedbackBuilder b;
  b.onDatagram(1, 1'000, 11'000, 10);
  b.onDatagram(2, 20'000, 34'000, 10);
  // Closes frame 2 and adds no transit of its own: |14 - 10| / 16 = 0.25 ms.
  b.onDatagram(3, 40'000, 41'000, 10);
  EXPECT_DOUBLE_EQ(b.jitterMillis(), 0.25);
  EXPECT_EQ(b.makeReport(50'000, 0, 0, std::nullopt)->jitterMicros, 250u);
}

TEST(FeedbackBuilderTest, WhatCountsAsADatagram) {
  FeedbackBuilder b;
  b.observe(videoDatagram(5, 100), 1'000, 1'200);
  // A resent copy keeps its first send time, so letting it extend the group would make the path
  // look slower than it is.
  b.observe(videoDatagram(5, 100, true), 1'100, 1'200);  // resent: bytes only
  b.observe(videoDatagram(4, 50), 1'200, 1'200);         // older frame: counted, no group change
  Datagram::Fec fec;
  fec.header.frameSeq = 5;
  b.observe(Datagram{fec}, 1'300, 300);
  // The group keeps the send time of the video datagram, while the parity datagram of the same
  // frame moves its last arrival to 1,300.
  EXPECT_EQ(b.openGroup(), (FeedbackBuilder::Group{5, 100, 1'300}));
  const auto r = b.makeReport(21'000, 0, 0, std::nullopt);
  EXPECT_EQ(r->receivedBytes, 3'900u);
  EXPECT_EQ(r->receivedDatagrams, 3);
  EXPECT_EQ(r->highestFrameSeq, 5u);
  EXPECT_TRUE(r->samples.empty());
}

TEST(FeedbackBuilderTest, CapsSamplesAndCounts) {
  FeedbackBuilder b;
  // Frame 71 stays open, leaving 70 closed groups, of which the oldest six are dropped. The byte
  // total is far above 32 bits and must saturate, not wrap.
  for (uint32_t f = 1; f <= 71; ++f) b.onDatagram(f, f * 1000, f * 1000 + 500, int64_t{1} << 27);
  const auto r = b.makeReport(100'000, 0, 0, std::nullopt);
  ASSERT_EQ(r->samples.size(), 64u);  // the newest 64 of 70
  EXPECT_EQ(r->samples.front().sendTimeMicros, 7'000u);
  EXPECT_EQ(r->samples.back().sendTimeMicros, 70'000u);
  EXPECT_EQ(r->receivedBytes, 4'294'967'295u);  // 71 x 128 MiB
  EXPECT_EQ(b.makeReport(120'000, 0, 0, std::nullopt)->samples.size(), 0u);
}

// Frame numbers wrap past 2^32 - 1: the frames after the wrap are newer,
// still close delay groups, and lost frames on either side reach the bitmap.
TEST(FeedbackBuilderTest, FrameNumbersWrap) {
  FeedbackBuilder b;
  b.onDatagram(0xFFFF'FFFEu, 1'000, 11'000, 10);
  b.onDatagram(0xFFFF'FFFFu, 2'000, 12'000, 10);
  // As a plain number 1 is below the previous frame, so only a wrap-aware comparison treats it as
  // newer and closes that group.
  b.onDatagram(1, 3'000, 13'000, 10);  // 0 was lost
  b.onDatagram(2, 4'000, 14'000, 10);
  b.onDatagram(0xFFFF'FFFFu, 2'000, 15'000, 10);  // a late one of an older frame
  EXPECT_EQ(b.openGroup(), (FeedbackBuilder::Group{2, 4'000, 14'000}));
  EXPECT_EQ(b.highest(), 2u);
  b.noteLost(0);
  // Modulo 2^32, 2 - 0xFFFF'FFFD is 5, hence bit 5; frame 0 is two back, hence bit 2.
  b.noteLost(0xFFFF'FFFDu);
  const auto r = b.makeReport(20'000, 0, 0, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->highestFrameSeq, 2u);
  EXPECT_EQ(r->lostFrameBitmap, (uint64_t{1} << 2) | (uint64_t{1} << 5));
  ASSERT_EQ(r->samples.size(), 3u);
  EXPECT_EQ(r->samples.back(), (viewer_protocol::DelaySample{3'000, 13'000}));
}

// Many lost frames between two reports: those that can still reach the
// bitmap are all kept.
TEST(FeedbackBuilderTest, ManyLostFramesKeepTheRecentOnes) {
  FeedbackBuilder b;
  b.onDatagram(100'000, 0, 0, 10);
  // Losses are noted oldest first, so a bounded store that refused new entries once full would
  // lose the very frames the bitmap needs. Bit 0 stays clear because it stands for frame 100,000,
  // which arrived.
  for (uint32_t f = 1; f < 100'000; ++f) b.noteLost(f);
  const auto r = b.makeReport(20'000, 0, 0, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lostFrameBitmap, ~uint64_t{1});  // 99'937 ... 99'999
}

}  // namespace
}  // namespace halvern::media_transport

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media-transport/FrameSender.hpp"
#include "media-transport/tests/RecordingPath.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::Nack;
using viewer_protocol::NackEntry;
using viewer_protocol::TransportFeedback;
using viewer_protocol::VideoFlags;

struct Fixture : testing::SenderRig {
  explicit Fixture(FrameSender::RetransmitConfig config = {}, std::optional<int64_t> group = std::nullopt)
      : SenderRig(group, false, config) {}
  // A key frame of `fragments` full fragments; returns its number.
  uint32_t sendFrame(int fragments = 4) {
    auto r = sender->send(Bytes(static_cast<size_t>(fragments) * 1184, 0x11), true, false, 0, false);
    EXPECT_TRUE(r.has_value() && *r);
    return sender->lastSent().frameSeq;
  }
  // Datagrams resent by one NACK.
  std::vector<Bytes> resend(const Nack& nack) {
    const size_t before = path->sent.size();
    sender->retransmit(nack);
    return {path->sent.begin() + static_cast<std::ptrdiff_t>(before), path->sent.end()};
  }
  void feedback(uint32_t highest, uint16_t received = 0) {
    TransportFeedback fb;
    fb.highestFrameSeq = highest;
    fb.receivedDatagrams = received;
    fb.intervalMillis = 50;
    sender->onFeedback(fb);
  }
};

TEST(FrameSenderRetransmitTest, ResentCopyCarriesTheFlagAndTheFirstSendTime) {
  Fixture f;
  const uint32_t seq = f.sendFrame();
  const Bytes original = f.path->sent[2];
  f.now += 1000;
  const auto resent = f.resend(Nack{{{seq, 2, 0}}});
  ASSERT_EQ(resent.size(), 1u);
  const auto d = Datagram::decode(resent[0]);
  ASSERT_TRUE(d.has_value());
  const auto& v = std::get<Datagram::Video>(d->value);
  EXPECT_EQ(v.header.fragmentIndex, 2);
  EXPECT_EQ(v.header.flags, VideoFlags::keyframe | VideoFlags::retransmission);
  Bytes expected = original;
  expected[10] |= 0x08;
  EXPECT_EQ(resent[0], expected);
  const auto stats = f.sender->statistics();
  EXPECT_EQ(stats.datagramsRetransmitted, 1);
  EXPECT_EQ(stats.bytesRetransmitted, 1200);
}

TEST(FrameSenderRetransmitTest, RefusalsAreCountedPerFragmentOrPerWholeFrame) {
  struct Case {
    const char* name;
    uint64_t age;
    NackEntry entry;
    int64_t resent, refused;
  };
  const std::vector<Case> cases = {
      {"whole frame", 1000, {0, NackEntry::wholeFrame, 0}, 4, 0},
      {"whole frame too old", 500'001, {0, NackEntry::wholeFrame, 0}, 0, 1},
      {"fragments 1, 2 and 17", 1000, {0, 1, 0x8001}, 2, 1},  // 17 lies beyond the frame
      {"partial entry too old", 500'001, {0, 0, 0b11}, 0, 3},
      {"unknown frame", 1000, {77, 0, 0}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const uint32_t seq = f.sendFrame();
    NackEntry entry = c.entry;
    if (entry.frameSeq == 0) entry.frameSeq = seq;
    f.now += c.age;
    EXPECT_EQ(static_cast<int64_t>(f.resend(Nack{{entry}}).size()), c.resent);
    EXPECT_EQ(f.sender->statistics().retransmissionsRefused, c.refused);
  }
}

TEST(FrameSenderRetransmitTest, WaitsAndResendLimit) {
  Fixture f;
  f.sender->noteRoundTrip(40'000);  // first wait 30 ms, later waits max(5 ms, 30 ms)
  const uint32_t seq = f.sendFrame();
  const uint64_t sentAt = f.now;
  struct Step {
    const char* name;
    uint64_t at;  // after the send
    bool resent;
  };
  const Step steps[] = {
      {"before 3/4 round trip", 29'999, false},
      {"at 3/4 round trip", 30'000, true},
      {"second too soon", 59'999, false},
      {"second", 60'000, true},
      {"third", 90'000, true},
      {"fourth", 120'000, true},
      {"fifth", 150'000, true},
      {"sixth is refused", 180'000, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    f.now = sentAt + s.at;
    EXPECT_EQ(f.resend(Nack{{{seq, 0, 0}}}).size(), s.resent ? 1u : 0u);
  }
}

TEST(FrameSenderRetransmitTest, FirstCopyHoldDelaysTheFirstResend) {
  Fixture f;
  f.sender->setFirstCopyHold(8'000'000);  // 1 byte per µs
  const uint32_t seq = f.sendFrame();
  const int64_t bytes = f.sender->lastSentBytes();
  const uint64_t sentAt = f.now;
  f.now = sentAt + static_cast<uint64_t>(bytes) - 1;
  EXPECT_TRUE(f.resend(Nack{{{seq, 0, 0}}}).empty());
  f.now = sentAt + static_cast<uint64_t>(bytes);
  EXPECT_EQ(f.resend(Nack{{{seq, 0, 0}}}).size(), 1u);
}

TEST(FrameSenderRetransmitTest, BudgetAndDuplicates) {
  FrameSender::RetransmitConfig small;
  small.budgetCapBytes = 2000;  // one datagram fits, two do not
  Fixture f(small);
  const uint32_t seq = f.sendFrame();
  f.now += 1000;
  EXPECT_EQ(f.resend(Nack{{{seq, 0, 0b111}}}).size(), 1u);
  EXPECT_EQ(f.sender->statistics().retransmissionsRefused, 3);

  // A path with little send space limits the budget as well.
  Fixture cramped;
  const uint32_t c = cramped.sendFrame();
  cramped.now += 1000;
  cramped.path->space = 1199;
  EXPECT_TRUE(cramped.resend(Nack{{{c, 0, 0}}}).empty());

  // At 2 % loss or more every resend goes out twice (adaptive FEC only).
  Fixture lossy;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    s = lossy.sendFrame(100);  // 125 datagrams a frame: a loss window after 4 frames
    lossy.now += 50'000;
    lossy.feedback(s, 10);  // almost nothing arrives
  }
  ASSERT_GE(lossy.sender->lossEstimate(), 0.02);
  EXPECT_EQ(lossy.resend(Nack{{{s, 0, 0}}}).size(), 2u);
  Fixture fixedGroup({}, 8);
  const uint32_t g = fixedGroup.sendFrame();
  fixedGroup.now += 1000;
  EXPECT_EQ(fixedGroup.resend(Nack{{{g, 0, 0}}}).size(), 1u);
}

TEST(FrameSenderRetransmitTest, SilenceOnADirectPathStopsOldResends) {
  struct Case {
    const char* name;
    bool relay;
    size_t resent;
  };
  const Case cases[] = {{"direct", false, 0}, {"relay", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sender->setRoute(c.relay ? TransportRoute::relay : TransportRoute::direct);
    const uint32_t seq = f.sendFrame();
    f.feedback(seq);
    f.now += 300'000;  // silence
    EXPECT_EQ(f.resend(Nack{{{seq, 0, 0}}}).size(), c.resent);
  }
}

TEST(FrameSenderRetransmitTest, KeyFrameAfterAPauseStaysResendable) {
  Fixture f;
  f.sendFrame();
  f.feedback(1);
  f.now += 400'000;  // a pause in sending and in hearing
  const uint32_t resume = f.sendFrame();  // key frame 400 ms after its predecessor
  f.now += 1000;
  // The viewer was last heard before the resume key frame: it stays servable.
  EXPECT_EQ(f.resend(Nack{{{resume, 0, 0}, {1, 0, 0}}}).size(), 1u);
  EXPECT_EQ(f.sender->statistics().retransmissionsRefused, 1);
}

TEST(FrameSenderRetransmitTest, InFlightLimit) {
  Fixture f;
  f.sender->setInFlightLimit(100);  // 100 ms
  uint32_t seq = f.sendFrame(1);
  EXPECT_FALSE(f.sender->isBacklogged());  // no report has arrived
  f.now += 20'000;
  f.feedback(seq);  // delay floor 20 ms, the newest frame reported
  EXPECT_FALSE(f.sender->isBacklogged());
  f.sendFrame(1);  // frame 2, unreported from here on
  const uint64_t frame2 = f.now;
  f.now += 50'000;
  f.sendFrame(1);
  f.now = frame2 + 120'000;  // frame 2 in flight for floor + limit: not yet too long
  EXPECT_FALSE(f.sender->isBacklogged());
  f.now += 1;
  EXPECT_TRUE(f.sender->isBacklogged());
  // Once the last frame went out more than limit + floor ago, nothing is recent.
  f.now += 1'000'000;
  EXPECT_FALSE(f.sender->isBacklogged());
  f.sender->setInFlightLimit(std::nullopt);
  f.sendFrame(1);
  f.now += 10'000'000;
  EXPECT_FALSE(f.sender->isBacklogged());
}

// The in-flight threshold is the delay floor plus the limit: an unreported
// frame older than that, while the newest went out recently, is too much.
void expectThreshold(Fixture& f, uint64_t floorMicros, uint64_t limitMicros) {
  f.sendFrame(1);
  const uint64_t first = f.now;
  f.now += 50'000;
  const uint32_t newest = f.sendFrame(1);
  f.now = first + floorMicros + limitMicros;
  EXPECT_FALSE(f.sender->isBacklogged());
  f.now += 1;
  EXPECT_TRUE(f.sender->isBacklogged());
  f.feedback(newest);  // a delay of 50 ms above the floor; changes no minimum below it
}

TEST(FrameSenderRetransmitTest, DelayFloorWindows) {
  Fixture f;
  f.sender->setInFlightLimit(100);
  const uint64_t start = f.now;
  uint32_t seq = f.sendFrame(1);
  f.now += 20'000;
  f.feedback(seq);
  {
    SCOPED_TRACE("floor 20 ms");
    expectThreshold(f, 20'000, 100'000);
  }
  // After 5 s the current minimum moves to the previous slot: still 20 ms.
  f.now = start + 6'000'000;
  seq = f.sendFrame(1);
  f.now += 80'000;
  f.feedback(seq);
  {
    SCOPED_TRACE("20 ms kept in the previous window");
    expectThreshold(f, 20'000, 100'000);
  }
  // A gap of 10 s forgets both: the floor is the new 80 ms delay.
  f.now += 10'100'000;
  seq = f.sendFrame(1);
  f.now += 80'000;
  f.feedback(seq);
  {
    SCOPED_TRACE("both forgotten");
    expectThreshold(f, 80'000, 100'000);
  }
}

TEST(FrameSenderRetransmitTest, ArenaSlotsBoundWhatCanBeResent) {
  // Four slots: the second frame's four datagrams take the first frame's.
  FrameSender::RetransmitConfig config;
  config.bufferSlots = 4;
  Fixture f(config);
  const uint32_t first = f.sendFrame();
  const uint32_t second = f.sendFrame();
  f.now += 1000;
  EXPECT_TRUE(f.resend(Nack{{{first, 0, 0}}}).empty());
  EXPECT_EQ(f.resend(Nack{{{second, 0, 0}}}).size(), 1u);
}

}  // namespace
}  // namespace halvern::media_transport

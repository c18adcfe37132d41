/*
 * Drives a FrameSender against a path that records its datagrams and a clock the tests move by
 * hand, then reads back what came out. A send has three outcomes that the tests keep apart: true
 * for a frame sent, false for a frame skipped, and an error. Room, queue length, datagram size and
 * failures are set on the path between sends, so the order of those settings and of the clock
 * steps matters within a test. The last test uses a counting path and an atomic clock instead,
 * because several threads then call one sender.
 */
#include "media-transport/FrameSender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "media-transport/tests/RecordingPath.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::NackEntry;
using viewer_protocol::VideoFlags;

struct Fixture : testing::SenderRig {
  using SenderRig::SenderRig;
  // Tells a sent frame (true) from a skipped one (false). An error fails the test here, so tests
  // that expect an error call the sender directly.
  bool send(size_t bytes, bool keyframe = false, bool recovery = false) {
    auto r = sender->send(Bytes(bytes, 0x42), keyframe, false, 3, recovery);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }
  // Keeps the order of sending; value() throws on a datagram that does not decode, which fails the
  // test.
  std::vector<Datagram> decoded() const {
    std::vector<Datagram> out;
    for (const Bytes& b : path->sent) out.push_back(Datagram::decode(b).value());
    return out;
  }
};

TEST(FrameSenderTest, NumbersFlagsAndHeaders) {
  Fixture f;
  struct Step {
    const char* name;
    bool keyframe, recovery, chroma;
    uint32_t seq;
    VideoFlags flags;
  };
  const Step steps[] = {
      {"key frame", true, false, false, 1, VideoFlags::keyframe},
      {"delta", false, false, true, 2, VideoFlags::chroma444},
      {"recovery", false, true, false, 3, VideoFlags::recoveryPoint},
      {"key wins over recovery", true, true, true, 4, VideoFlags::keyframe | VideoFlags::chroma444},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Emptied for each step, since the checks below compare the sender's last frame with
    // everything the path holds.
    f.path->sent.clear();
    f.now += 16'000;
    auto r = f.sender->send(Bytes(3000, 1), s.keyframe, s.chroma, 9, s.recovery);
    ASSERT_TRUE(r.has_value() && *r);
    // The datagram count takes in repairs: 3 fragments and 1 repair make 4 here.
    EXPECT_EQ(f.sender->lastSent(), (FrameSender::LastSent{s.seq, static_cast<int64_t>(f.path->sent.size())}));
    int64_t bytes = 0;
    for (const Bytes& b : f.path->sent) bytes += static_cast<int64_t>(b.size());
    EXPECT_EQ(f.sender->lastSentBytes(), bytes);
    for (const Datagram& d : f.decoded()) {
      if (const auto* v = std::get_if<Datagram::Video>(&d.value)) {
        EXPECT_EQ(v->header.frameSeq, s.seq);
        EXPECT_EQ(v->header.flags, s.flags);
        EXPECT_EQ(v->header.display, 9);
        EXPECT_EQ(v->header.sendTimeMicros, static_cast<uint32_t>(f.now));
      }
    }
  }
  const auto stats = f.sender->statistics();
  EXPECT_EQ(stats.framesSent, 4);
  // 3000 bytes: 3 fragments and one XOR repair at level 1.
  EXPECT_EQ(stats.datagramsSent, 16);
  EXPECT_EQ(stats.repairDatagramsSent, 4);
  // One repair per frame, each a full 1200-byte datagram: 16 bytes of header and 1184 of payload.
  EXPECT_EQ(stats.repairBytesSent, 4 * (16 + 1184));
}

TEST(FrameSenderTest, SkipsKeepTheNumberAndWaitForAKeyFrame) {
  Fixture f;
  f.path->space = 100;  // too little for any frame
  EXPECT_FALSE(f.send(3000));
  EXPECT_TRUE(f.sender->needsKeyframe());
  f.path->space = int64_t{1} << 40;
  EXPECT_FALSE(f.send(3000));  // a delta while a key frame is needed
  EXPECT_TRUE(f.path->sent.empty());
  EXPECT_TRUE(f.send(3000, false, /*recovery=*/true));
  EXPECT_FALSE(f.sender->needsKeyframe());
  EXPECT_EQ(f.sender->lastSent().frameSeq, 1u);  // the skipped frames used no number
  const auto stats = f.sender->statistics();
  // One frame skipped for lack of space and one delta that had to wait; neither counts as backlog.
  EXPECT_EQ(stats.framesSkipped, 2);
  EXPECT_EQ(stats.framesSkippedForBacklog, 0);
}

TEST(FrameSenderTest, BacklogLimitAndGrace) {
  Fixture f;
  f.sender->setPacing(800'000, 10, 0);  // 10,000 bytes per frame
  // The limit is two frames' worth, so the queue of 20,001 set next is one byte over it.
  EXPECT_EQ(f.sender->backlogLimit(), 20'000);
  f.path->queued = 20'001;
  EXPECT_FALSE(f.send(1000));
  EXPECT_EQ(f.sender->statistics().framesSkippedForBacklog, 1);
  EXPECT_TRUE(f.sender->needsKeyframe());
  EXPECT_FALSE(f.sender->isBacklogged());  // raised by two frames while a key frame is needed
  // A key frame is tested against the raised limit (40,000) and goes out.
  f.path->queued = 39'000;
  EXPECT_TRUE(f.send(1000, true));
  // For 300 ms the limit stays raised.
  f.path->queued = 30'000;
  // A queue of 30,000 lies between the plain limit of 20,000 and the raised one of 40,000, so the
  // answer shows which limit is in force.
  f.now += 299'999;
  EXPECT_FALSE(f.sender->isBacklogged());
  f.now += 1;
  EXPECT_TRUE(f.sender->isBacklogged());
  // Unknown queue, or pacing off: never backlogged.
  f.path->queued.reset();
  EXPECT_FALSE(f.sender->isBacklogged());
  f.path->queued = 1'000'000'000;
  f.sender->setPacing(0, 10, 100);
  EXPECT_EQ(f.sender->backlogLimit(), 0);
  EXPECT_FALSE(f.sender->isBacklogged());
  EXPECT_TRUE(f.send(1000));
  // The floor from minBacklogMillis: 8 Mbit/s for 50 ms is 50,000 bytes.
  f.sender->setPacing(8'000'000, 100, 50);
  // Two frames would be only 2 x 10,000 = 20,000 bytes at this rate, so the floor decides.
  EXPECT_EQ(f.sender->backlogLimit(), 50'000);
}

TEST(FrameSenderTest, FrameSizeLimit) {
  Fixture f(std::nullopt, false, {}, /*size=*/19);
  // Datagram size 19: 3 payload bytes per fragment, 65,535 fragments at most.
  auto fits = f.sender->send(Bytes(3 * 65535, 1), true, false, 0, false);
  ASSERT_TRUE(fits.has_value());
  EXPECT_TRUE(*fits);
  // One byte more would need a 65,536th fragment.
  auto tooBig = f.sender->send(Bytes(3 * 65535 + 1, 1), true, false, 0, false);
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(std::get<Packetizer::PacketizeError>(tooBig.error()).byteCount, 3 * 65535 + 1);
  EXPECT_EQ(f.sender->lastSent().frameSeq, 1u);  // nothing changed
}

TEST(FrameSenderTest, DatagramSizeFollowsThePathWithinTheStartSize) {
  struct Step {
    const char* name;
    int64_t pathSize;
    bool refresh;
    uint64_t advance;
    size_t largest;
  };
  const Step steps[] = {
      {"start size", 600, false, 0, 600},
      {"smaller size not read before 250 ms", 400, false, 100'000, 600},
      {"read after 250 ms", 400, false, 250'000, 400},
      {"refresh reads at once", 300, true, 1, 300},
      {"never above the start size", 2000, true, 1, 600},
      {"18 or less is ignored", 18, true, 1, 600},
  };
  Fixture f(std::nullopt, false, {}, 600);
  // The steps share one sender, so the size in use and the time of its last reading carry over. By
  // the third step the clock stands 350,000 µs past the first.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    f.path->size = s.pathSize;
    if (s.refresh) f.sender->refreshDatagramSize();
    f.now += s.advance;
    f.path->sent.clear();
    // 5000 bytes is more than any size in the table, so at least one datagram is filled and the
    // largest one shows the size in use.
    ASSERT_TRUE(f.send(5000, true));
    size_t largest = 0;
    for (const Bytes& b : f.path->sent) largest = std::max(largest, b.size());
    EXPECT_EQ(largest, s.largest);
  }
  // A start size below 19 still cuts 19-byte datagrams.
  Fixture tiny(std::nullopt, false, {}, 10);
  ASSERT_TRUE(tiny.send(10, true));
  EXPECT_EQ(tiny.path->sent[0].size(), 19u);
}

TEST(FrameSenderTest, PathFailureMidFrameAsksForAKeyFrame) {
  Fixture f;
  ASSERT_TRUE(f.send(3000, true));
  f.path->failAtSend = f.path->sends + 2;  // the third datagram of the next frame
  f.now += 16'000;
  auto r = f.sender->send(Bytes(3000, 1), false, false, 0, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(std::get<PathError>(r.error()).kind, PathError::Kind::closed);
  // The frame kept its number; the viewer holds a hole, so deltas must wait.
  EXPECT_EQ(f.sender->lastSent().frameSeq, 2u);
  EXPECT_TRUE(f.sender->needsKeyframe());
  EXPECT_FALSE(f.send(3000));
  EXPECT_TRUE(f.send(3000, false, /*recovery=*/true));
  EXPECT_EQ(f.sender->lastSent().frameSeq, 3u);
  // The failed frame used number 2 but does not count as sent, so the last number is 3 while only
  // the key frame and the recovery frame are counted.
  EXPECT_EQ(f.sender->statistics().framesSent, 2);
}

TEST(FrameSenderTest, FixedGroupAndReedSolomonShapes) {
  Fixture fixed(4);
  EXPECT_EQ(fixed.sender->fecGroupSize(), 4);
  EXPECT_EQ(fixed.sender->fecShape(100'000, true), (FECShape{4, 1}));
  Fixture adaptive(std::nullopt, true);
  EXPECT_EQ(adaptive.sender->fecGroupSize(), 8);
  // 40 fragments of 1182 bytes: two groups of 20, three repairs each.
  EXPECT_EQ(adaptive.sender->fecShape(40 * 1182, false), (FECShape{20, 3}));
  ASSERT_TRUE(adaptive.send(40 * 1182, false));
  const auto ds = adaptive.decoded();
  // 40 fragments and 2 x 3 repairs.
  EXPECT_EQ(ds.size(), 46u);
  adaptive.sender->setReedSolomon(false);
  // The same frame falls back to groups of 8 with one repair each once Reed-Solomon is off.
  EXPECT_EQ(adaptive.sender->fecShape(40 * 1182, false), (FECShape{8, 1}));
}

// Counts what arrives; safe to call from several threads at once.
class CountingPath final : public DatagramPath {
 public:
  std::atomic<int64_t> firstCopies{0}, resends{0};
  int64_t maxDatagramSize() const override { return 1200; }
  int64_t sendBufferSpace() override { return int64_t{1} << 40; }
  // The overload alone tells the two kinds apart: owned Bytes count as a resend, a ByteView as a
  // first copy. The totals checked at the end of the threaded test rest on the sender keeping to
  // that split.
  PathResult send(Bytes) override {
    resends.fetch_add(1);
    return {};
  }
  PathResult send(base::ByteView) override {
    firstCopies.fetch_add(1);
    return {};
  }
  // An unknown queue is never a backlog, so the sending thread can expect true for its frames.
  std::optional<int64_t> queuedBytes() override { return std::nullopt; }
};

TEST(FrameSenderTest, CallsFromSeveralThreadsKeepTheCountsTogether) {
  auto path = std::make_shared<CountingPath>();
  std::atomic<uint64_t> clock{1'000'000};
  // Each reading moves time on by 997 µs, so timed behaviour is exercised without sleeping. The
  // counter is atomic because calls from different threads may read it at once.
  FrameSender sender(path, std::nullopt, true, {}, [&] { return clock.fetch_add(997); });
  constexpr int kFrames = 300;
  std::atomic<bool> done{false};
  std::thread sending([&] {
    for (int i = 0; i < kFrames; ++i) {
      auto r = sender.send(Bytes(20'000, static_cast<uint8_t>(i)), i % 50 == 0, false, 0, false);
      // EXPECT rather than ASSERT: a failed ASSERT would leave the lambda before done is set, and
      // the other loops, and so the joins, would never end.
      EXPECT_TRUE(r.has_value() && *r);
    }
    done = true;
  });
  std::thread nacking([&] {
    uint32_t seq = 1;
    while (!done) {
      // One entry names the newest frame, which may still be going out; the other runs upwards
      // from 1 whether or not that frame has been sent yet.
      sender.retransmit(viewer_protocol::Nack{{{sender.lastSent().frameSeq, 0, 0xFFFF}, {seq++, NackEntry::wholeFrame, 0}}});
    }
  });
  std::thread reporting([&] {
    while (!done) {
      viewer_protocol::TransportFeedback fb;
      fb.highestFrameSeq = sender.lastSent().frameSeq;
      fb.receivedDatagrams = 10;
      fb.intervalMillis = 1;
      sender.onFeedback(fb);
    }
  });
  std::thread timers([&] {
    int i = 0;
    while (!done) {
      (void)sender.isBacklogged();
      // Remainders by 2 and by 3 pair up differently from pass to pass, so both limits meet both
      // routes within the first four passes.
      sender.setInFlightLimit(i % 2 ? std::optional<double>(50) : std::nullopt);
      sender.setRoute(i++ % 3 ? TransportRoute::direct : TransportRoute::relay);
      (void)sender.statistics();
    }
  });
  for (std::thread* t : {&sending, &nacking, &reporting, &timers}) t->join();
  // Read after the joins, when nothing moves the counts any more. The equalities hold even if no
  // resend took place.
  const auto stats = sender.statistics();
  EXPECT_EQ(stats.framesSent, kFrames);
  EXPECT_EQ(stats.datagramsSent, path->firstCopies.load());
  EXPECT_EQ(stats.datagramsRetransmitted, path->resends.load());
}

}  // namespace
}  // namespace halvern::media_transport

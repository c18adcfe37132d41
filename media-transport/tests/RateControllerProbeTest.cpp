// Padding and burst probes, and the start phase.
#include "media-transport/RateController.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "media-transport/tests/support/ControllerFeed.hpp"

namespace halvern::media_transport::testing {
namespace {

using Step = ControllerFeed::Step;
using Verdict = RateController::StartVerdict;

// A sender using 2 Mbit/s of an 8 Mbit/s target for 1.2 s: idle, clean,
// with 2 Mbit/s delivered as the base of a probe.
ControllerFeed idleFeed(RateController::Config config = {}) {
  ControllerFeed feed(config);
  // Sixty reports of 20 ms make the 1.2 s.
  feed.run(60, Step{2'000'000, 2'000'000, 0});
  return feed;
}

// Each row starts from the same idle feed, and a refused row changes one condition, so a refusal
// points at that condition. The limit on the age of the last report is exclusive: 99 ms still
// allows a probe, 100 ms does not.
TEST(RateControllerProbeTest, PaddingProbeStartsOnlyWhenEverythingAllows) {
  struct Case {
    const char* name;
    std::function<void(ControllerFeed&)> before;
    double after;  // ms after the last report
    bool allowed;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"idle and quiet", [](ControllerFeed&) {}, 0, true, true},
      {"not allowed", [](ControllerFeed&) {}, 0, false, false},
      {"last report 100 ms old", [](ControllerFeed&) {}, 100, true, false},
      {"last report 99 ms old", [](ControllerFeed&) {}, 99, true, true},
      {"relay route",
       [](ControllerFeed& f) {
         // A route change clears the receive rate and the capacity. Ten more reports let the relay
         // route measure its own 2 Mbit/s first, so that the refusal does not merely come from
         // missing measurements.
         f.controller.setRoute(TransportRoute::relay, f.now, ControllerFeed::micros(f.now));
         f.run(10, Step{2'000'000, 2'000'000, 0});
       },
       0, true, false},
      {"probe running", [](ControllerFeed& f) { (void)f.controller.startProbe(f.now, true); }, 0, true, false},
      {"sender not idle", [](ControllerFeed& f) { f.run(10, Step{}); }, 0, true, false},
      {"after a timeout",
       [](ControllerFeed& f) {
         // A second of silence reaches the direct route's feedback timeout and halves the target.
         // The three reports after it make the last report fresh again, so the 100 ms age limit
         // cannot be what refuses the probe.
         f.controller.tick(f.now + 1000);
         f.now += 1000;
         f.run(3, Step{2'000'000, 2'000'000, 0});
       },
       0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed = idleFeed();
    c.before(feed);
    const auto probe = feed.controller.startProbe(feed.now + c.after, c.allowed);
    EXPECT_EQ(probe.has_value(), c.expected);
    // EXPECT_EQ does not end the test, so the optional is checked again before it is read.
    if (c.expected && probe) {
      EXPECT_NEAR(probe->bitsPerSecond, 1.5 * 2'000'000, 30'000);
      EXPECT_EQ(probe->millis, 40);
      // The probe's 40 ms are half open: the rate is still there at 39 ms and gone at 40 ms.
      EXPECT_TRUE(feed.controller.probeRate(feed.now + c.after + 39).has_value());
      EXPECT_FALSE(feed.controller.probeRate(feed.now + c.after + 40).has_value());
    }
  }
}

TEST(RateControllerProbeTest, ProbeOutcome) {
  struct Case {
    const char* name;
    double deliveredDuringProbe;
    bool success;
  };
  const std::vector<Case> cases = {
      {"path carries the probe", 3'000'000, true},
      {"path carries nothing more", 2'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed = idleFeed();
    const auto probe = feed.controller.startProbe(feed.now, true);
    ASSERT_TRUE(probe);
    const double rate = probe->bitsPerSecond;
    // Eighteen reports last 360 ms, which covers the 40 ms probe and the 300 ms of settling after
    // it.
    feed.run(18, Step{2'000'000, c.deliveredDuringProbe, 0});  // past the settle time
    EXPECT_EQ(feed.controller.probes(), 1);
    EXPECT_EQ(feed.controller.probeCeilings(), c.success ? 0 : 1);
    ASSERT_TRUE(feed.controller.capacity());
    // A probe cannot prove more than it sent, so the smaller of the two rates becomes the
    // capacity: about 3 Mbit/s when the path carries the probe, 2 Mbit/s when it does not.
    EXPECT_NEAR(*feed.controller.capacity(), std::min(c.deliveredDuringProbe, rate), 1.0);
    if (c.success) {
      // The next probe may follow 400 ms later, from the new capacity.
      EXPECT_FALSE(feed.controller.startProbe(feed.now, true));
      feed.run(20, Step{2'000'000, 2'000'000, 0});
      const auto next = feed.controller.startProbe(feed.now, true);
      ASSERT_TRUE(next);
      // The base is now the 3 Mbit/s the probe found and not the 2 Mbit/s the sender uses, which
      // gives 4.5 Mbit/s.
      EXPECT_NEAR(next->bitsPerSecond, 1.5 * c.deliveredDuringProbe, 1.0);
    } else {
      // An idle sender's target falls to 0.9 x what the path carried; the
      // next probe waits 2 s and reaches less far.
      EXPECT_NEAR(feed.controller.targetBitrate(), 0.9 * 2'000'000, 30'000);
      // The target is now about 1.8 Mbit/s, so the sender drops to 500 kbit/s to stay idle; 2
      // Mbit/s would exceed the target. Fifty reports are only 1 s of the wait, and the next fifty
      // complete the 2 s.
      feed.run(50, Step{500'000, 500'000, 0});
      EXPECT_FALSE(feed.controller.startProbe(feed.now, true));
      feed.run(50, Step{500'000, 500'000, 0});
      const auto next = feed.controller.startProbe(feed.now, true);
      ASSERT_TRUE(next);
      // The reach shrinks from 1.5 x to 1.125 x, here 2.25 Mbit/s. It still starts from the 2
      // Mbit/s capacity, although only 500 kbit/s is being delivered by now.
      EXPECT_NEAR(next->bitsPerSecond, 1.125 * 2'000'000, 30'000);
    }
  }
}

TEST(RateControllerProbeTest, OnlyTheFirst32ReportsOfAProbeCount) {
  struct Case {
    const char* name;
    double lateRate;  // delivered after the 32nd report
    bool success;
  };
  const std::vector<Case> cases = {
      {"late reports carry more but do not count", 10'000'000, false},
      {"early reports carry the probe", 3'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateController::Config config;
    config.probeMillis = 1000;  // 1.3 s with settling: 65 reports
    ControllerFeed feed = idleFeed(config);
    ASSERT_TRUE(feed.controller.startProbe(feed.now, true));
    const double early = c.success ? 3'000'000 : 2'000'000;
    // These 32 reports fill the first 640 ms, and the 40 below run past the 1.3 s. If the late
    // ones counted in the first case, the mean over 65 reports would be (32 x 2 + 33 x 10) / 65,
    // about 6 Mbit/s, and the failed 3 Mbit/s probe would look carried.
    feed.run(32, Step{2'000'000, early, 0});
    feed.run(40, Step{2'000'000, c.lateRate, 0});
    EXPECT_EQ(feed.controller.probeCeilings(), c.success ? 0 : 1);
  }
}

TEST(RateControllerProbeTest, BurstFrames) {
  struct Case {
    const char* name;
    bool paddingFirst;
    double delivered;  // during the burst
    // Empty when the burst leaves no capacity behind.
    std::optional<double> expectedCapacity;
  };
  const std::vector<Case> cases = {
      {"burst carried", false, 2'500'000, 2'500'000},
      // Never half the 2 Mbit/s base: the burst measures 0.
      {"burst never reaches half the base", false, 900'000, std::nullopt},
      {"burst takes over a padding probe", true, 2'500'000, 2'500'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed = idleFeed();
    if (c.paddingFirst) {
      ASSERT_TRUE(feed.controller.startProbe(feed.now, true));
    }
    // 60 KB: at least 5 % of the target and within 250 ms at 2 Mbit/s.
    feed.frame += 1;
    // Noting the frame as sent is what starts the burst; startProbe is not involved. The frame
    // number is advanced by hand because this frame does not go through step().
    feed.controller.noteSent(feed.frame, 50, 60'000, feed.now);
    EXPECT_EQ(feed.controller.bursts(), 1);
    EXPECT_FALSE(feed.controller.probeRate(feed.now));  // a burst pads nothing
    // A padding probe that a burst takes over stays in the count of probes.
    EXPECT_EQ(feed.controller.probes(), c.paddingFirst ? 1 : 0);
    Step after{500'000, c.delivered, 0};
    // Without these the 50 datagrams noted for the burst frame would be missing from the reports
    // and would count as lost, against the zero loss expected below.
    after.extraDatagrams = 50;  // the burst frame arrived whole
    feed.step(after);
    feed.run(19, Step{500'000, c.delivered, 0});
    EXPECT_EQ(feed.controller.lossFraction(), 0);
    // A burst that measures 0 leaves the capacity unset; a stored 0 would fail this comparison.
    EXPECT_EQ(feed.controller.capacity(), c.expectedCapacity);
  }
}

TEST(RateControllerProbeTest, BurstNeedsALargeFrameOfAnIdleSender) {
  struct Case {
    const char* name;
    int64_t bytes;
    double sentBefore;
    int64_t expected;
  };
  // An 8 Mbit/s target is 1 MB per second, so 5 % of it is 50 KB and 49 KB falls short. At 2
  // Mbit/s, 250 ms carry 62.5 KB: 60 KB takes 240 ms and qualifies, 70 KB takes 280 ms and does
  // not.
  const std::vector<Case> cases = {
      {"large frame of an idle sender", 60'000, 2'000'000, 1},
      {"below 5 % of the target", 49'000, 2'000'000, 0},
      {"longer than 250 ms at the carried rate", 70'000, 2'000'000, 0},
      {"sender not idle", 60'000, 8'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed;
    feed.run(60, Step{c.sentBefore, c.sentBefore, 0});
    // The last row also ends with 2 Mbit/s delivered, so what sets it apart from the first is how
    // much the sender uses.
    feed.run(40, Step{c.sentBefore, 2'000'000, 0});  // 2 Mbit/s carried
    feed.frame += 1;
    feed.controller.noteSent(feed.frame, 50, c.bytes, feed.now);
    EXPECT_EQ(feed.controller.bursts(), c.expected);
  }
}

TEST(RateControllerProbeTest, StartVerdict) {
  RateController controller;
  EXPECT_EQ(controller.startVerdict(0), Verdict::pending);

  struct Case {
    const char* name;
    Step step;
    int reports;
    Verdict expected;
  };
  // The report counts follow one slow report sent first. Thirty more end 600 ms after it and 36
  // end 720 ms after it, on either side of the 700 ms limit. With a queue of 60 ms the verdict is
  // slow after only 200 ms.
  const std::vector<Case> cases = {
      {"two fast reports", Step{2'000'000, 2'000'000, 0}, 2, Verdict::fast},
      {"slow delivery, early", Step{1'000'000, 1'000'000, 0}, 30, Verdict::pending},
      {"slow delivery after 700 ms", Step{1'000'000, 1'000'000, 0}, 36, Verdict::slow},
      {"limited path at once", Step{1'000'000, 1'000'000, 60}, 10, Verdict::slow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed;
    feed.step(Step{1'000'000, 1'000'000, 0});
    feed.run(c.reports, c.step);
    EXPECT_EQ(feed.controller.startVerdict(feed.now), c.expected);
  }
}

TEST(RateControllerProbeTest, SettleStart) {
  ControllerFeed fast;
  fast.run(40, Step{1'000'000, 1'000'000, 0});
  const double target = fast.controller.targetBitrate();
  fast.controller.settleStart(true, fast.now);
  EXPECT_EQ(fast.controller.targetBitrate(), target);

  // A slow start settles to 0.85 x what was delivered.
  ControllerFeed slow;
  slow.run(40, Step{1'000'000, 1'000'000, 0});
  slow.controller.settleStart(false, slow.now);
  EXPECT_NEAR(slow.controller.targetBitrate(), 850'000, 20'000);

  // With no report there is no delivered rate to settle to, so the start target stays; 0.85 x zero
  // would drop it to the floor.
  RateController none;
  none.settleStart(false, 1000);
  EXPECT_EQ(none.targetBitrate(), 8'000'000);
}

TEST(RateControllerProbeTest, StartShortfall) {
  struct Case {
    const char* name;
    std::function<void(ControllerFeed&)> before;
    int64_t expected;
  };
  // The third row makes its cut by settling a slow start, and the last lets 205 reports, 4.1 s, go
  // by. The same shortfall afterwards must not count as a start decrease.
  const std::vector<Case> cases = {
      {"direct route", [](ControllerFeed&) {}, 1},
      {"relay route",
       [](ControllerFeed& f) { f.controller.setRoute(TransportRoute::relay, f.now, ControllerFeed::micros(f.now)); },
       0},
      {"after a cut",
       [](ControllerFeed& f) {
         f.run(5, Step{});
         f.controller.settleStart(false, f.now);
       },
       0},
      {"after the start phase", [](ControllerFeed& f) { f.run(205, Step{}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed;
    c.before(feed);
    // Half of what is sent arrives and the queue grows 3 ms per report.
    double queue = 0;
    for (int i = 0; i < 15; ++i) {
      // Sending at the current target keeps the sender busy even after a cut. The queue climbs
      // from 0 to 42 ms over the 15 reports, and the direct route must cut once and not again
      // while the shortfall lasts.
      const double t = feed.controller.targetBitrate();
      feed.step(Step{t, t / 2, queue});
      queue += 3;
    }
    EXPECT_EQ(feed.controller.startDecreases(), c.expected);
  }
}

}  // namespace
}  // namespace halvern::media_transport::testing

#include "media-transport/AudioRedundancyPolicy.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

viewer_protocol::AudioReport report(uint16_t highestSeq, uint16_t received) {
  viewer_protocol::AudioReport r;
  r.highestSeq = highestSeq;
  r.received = received;
  return r;
}

TEST(AudioRedundancyPolicyTest, LossToRedundancy) {
  struct Case {
    double loss;
    int64_t redundancy;
  };
  const Case cases[] = {{0, 1}, {0.0299, 1}, {0.03, 2}, {0.0999, 2}, {0.1, 3}, {1, 3}};
  for (const auto& c : cases) EXPECT_EQ(AudioRedundancyPolicy::redundancy(c.loss), c.redundancy) << c.loss;
}

TEST(AudioRedundancyPolicyTest, UpAtOnceDownAfterHold) {
  AudioRedundancyPolicy p;
  EXPECT_EQ(p.onReport(report(100, 0), 0), 1);  // first report only stored
  EXPECT_EQ(p.onReport(report(200, 95), 1000), 2);  // loss 0.05
  EXPECT_NEAR(p.loss(), 0.05, 1e-12);
  EXPECT_EQ(p.onReport(report(300, 99), 2000), 2);  // low loss: the hold starts
  EXPECT_EQ(p.onReport(report(400, 99), 6999), 2);
  EXPECT_EQ(p.onReport(report(500, 95), 7000), 2);  // back at 5 %: the wait resets
  EXPECT_EQ(p.onReport(report(600, 99), 8000), 2);
  EXPECT_EQ(p.onReport(report(700, 99), 12999), 2);
  EXPECT_EQ(p.onReport(report(800, 99), 13000), 1);
}

TEST(AudioRedundancyPolicyTest, StaleOrIdleReportsOnlyReplaceTheStoredOne) {
  AudioRedundancyPolicy p;
  p.onReport(report(65500, 0), 0);
  EXPECT_EQ(p.onReport(report(65500, 0), 10), 1);  // no new packets
  EXPECT_EQ(p.onReport(report(60000, 0), 20), 1);  // older
  // Wrapping span from 60000 to 36: 5572 packets, none received.
  EXPECT_EQ(p.onReport(report(36, 0), 30), 3);
  EXPECT_DOUBLE_EQ(p.loss(), 1.0);
  // More received than sent clamps to no loss.
  EXPECT_EQ(p.onReport(report(46, 50), 40), 3);
  EXPECT_DOUBLE_EQ(p.loss(), 0.0);
}

}  // namespace
}  // namespace halvern::media_transport

#include "agent/services/LoadReporter.hpp"

#include <gtest/gtest.h>

#include "agent/services/tests/VirtualScheduler.hpp"

namespace halvern::agent::services {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(LoadThrottleTest, Actions) {
  LoadThrottle t;
  EXPECT_EQ(t.request(0), (LoadThrottle::Action{LoadThrottle::Sample{true}}));
  EXPECT_EQ(t.request(1), (LoadThrottle::Action{LoadThrottle::Coalesced{}}));
  t.replied(1000 * kMs);
  EXPECT_EQ(t.request(1200 * kMs), (LoadThrottle::Action{LoadThrottle::Schedule{1500 * kMs}}));
  t.replied(1500 * kMs);
  EXPECT_EQ(t.request(2500 * kMs), (LoadThrottle::Action{LoadThrottle::Sample{false}}));
  // Exactly 3 s after the baseline is not stale; one ns more is; earlier is.
  LoadThrottle s;
  s.counted(1000 * kMs);
  EXPECT_FALSE(s.needsWarmUp(4000 * kMs));
  EXPECT_TRUE(s.needsWarmUp(4000 * kMs + 1));
  EXPECT_TRUE(s.needsWarmUp(999 * kMs));
}

// Counters that advance with the virtual clock: 1000 bytes in per ms.
class CountingSource final : public LoadSource {
 public:
  explicit CountingSource(const VirtualScheduler& clock) : clock_(clock) {}
  LoadCounters counters() override {
    ++counterSamples;
    LoadCounters c;
    c.time = clock_.now();
    c.netIn = clock_.now() / kMs * 1000;
    return c;
  }
  LoadInstant instant() override {
    ++instants;
    return {};
  }
  int counterSamples = 0;
  int instants = 0;

 private:
  const VirtualScheduler& clock_;
};

class LoadReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { queue_.advanceTo(100'000 * kMs); }

  VirtualScheduler queue_;
  CountingSource source_{queue_};
  std::vector<std::pair<uint64_t, base::Json>> sent_;
  std::shared_ptr<LoadReporter> reporter_ = std::make_shared<LoadReporter>(
      queue_, source_, [this] { return queue_.now(); },
      [this](const base::Json& m) { sent_.emplace_back(queue_.now(), m); });
};

TEST_F(LoadReporterTest, FirstRequestWarmsUpForAQuarterSecond) {
  const uint64_t start = queue_.now();
  reporter_->request();
  reporter_->request();
  reporter_->request();
  queue_.advance(1000 * kMs);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, start + 250 * kMs);
  EXPECT_EQ(source_.counterSamples, 2);
  EXPECT_EQ(source_.instants, 1);
  EXPECT_EQ(sent_[0].second["netInBps"], 1'000'000);  // 250,000 bytes over 0.25 s
}

TEST_F(LoadReporterTest, TimingAfterAnAnswer) {
  reporter_->request();
  queue_.advance(250 * kMs);
  ASSERT_EQ(sent_.size(), 1u);
  const uint64_t answered = sent_[0].first;

  // 0.2 s later: nothing at once, one answer 0.5 s after the last; a
  // request in between is folded in.
  queue_.advance(200 * kMs);
  reporter_->request();
  queue_.advance(100 * kMs);
  reporter_->request();
  queue_.advance(199 * kMs);
  EXPECT_EQ(sent_.size(), 1u);
  queue_.advance(1 * kMs);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].first, answered + 500 * kMs);

  // 1 s later: at once, rates over that second.
  queue_.advance(1000 * kMs);
  reporter_->request();
  queue_.advance(0);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].first, answered + 1500 * kMs);
  EXPECT_EQ(sent_[2].second["netInBps"], 1'000'000);

  // 10 s later: a fresh baseline, answered 0.25 s after.
  queue_.advance(10'000 * kMs);
  const uint64_t asked = queue_.now();
  reporter_->request();
  queue_.advance(1000 * kMs);
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[3].first, asked + 250 * kMs);
}

}  // namespace
}  // namespace halvern::agent::services

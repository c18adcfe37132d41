/*
 * Checks the small records behind a session without starting an engine: the table of display
 * names, the bitrate set aside for audio, the share of bytes spent on repair, and the hold state
 * of a viewer. The display names are static and so shared across tests, while the other records
 * are built afresh. The repair and hold tests are sequences in which later expectations rest on
 * earlier calls, so their steps can't be reordered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "HalvernHost/engine/AudioSender.hpp"
#include "HalvernHost/engine/DisplayNames.hpp"
#include "HalvernHost/engine/RepairShare.hpp"
#include "HalvernHost/engine/detail/Active.hpp"

namespace halvern::halvern_host::engine {
namespace {

TEST(DisplayNamesTest, TheLaterScreenOfOneNumberWinsAndScreensWithoutAUsableNumberAreSkipped) {
  // 2^32 is one more than a uint32_t can hold, so it is dropped rather than wrapped round to 0.
  DisplayNames::replace({{1, "Left"},
                         {std::nullopt, "No number"},
                         {-1, "Negative"},
                         {int64_t{1} << 32, "Too large"},
                         {2, "Right"},
                         {1, "Left again"}});
  EXPECT_EQ(DisplayNames::snapshot(), (std::map<uint32_t, std::string>{{1, "Left again"}, {2, "Right"}}));
  EXPECT_EQ(DisplayNames::nameOf(2), "Right");
  EXPECT_EQ(DisplayNames::nameOf(3), std::nullopt);
  // The table is replaced whole.
  DisplayNames::replace({{3, "Only"}});
  EXPECT_EQ(DisplayNames::snapshot(), (std::map<uint32_t, std::string>{{3, "Only"}}));
  // Empties the static table so that no names carry over into another test.
  DisplayNames::replace({});
}

class StubAudioSender final : public AudioSender {
 public:
  StubAudioSender(bool starved, double budget, int redundancy)
      : starved_(starved), budget_(budget), redundancy_(redundancy) {}
  [[nodiscard]] bool starved() const override { return starved_; }
  [[nodiscard]] double budgetBitrate() const override { return budget_; }
  [[nodiscard]] int redundancy() const override { return redundancy_; }

 private:
  bool starved_;
  double budget_;
  int redundancy_;
};

TEST(AudioReserveTest, BudgetForEveryCopyPlusOverheadUnlessStarvedOrWithoutBudget) {
  struct Case {
    const char* name;
    bool starved;
    double budget;
    int redundancy;
    double expected;
  };
  // The first two rows differ by one copy of 64,000, and both hold the same 59,200 on top: 64,000
  // + 59,200 = 123,200 and 2 × 64,000 + 59,200 = 187,200. A NaN that slipped through would fail
  // the comparison, since NaN equals nothing.
  const Case cases[] = {
      {"single copy", false, 64'000, 0, 123'200},
      {"one redundant copy", false, 64'000, 1, 187'200},
      {"starved", true, 64'000, 1, 0},
      {"no budget", false, 0, 1, 0},
      {"negative budget", false, -5, 1, 0},
      {"not a number", false, std::numeric_limits<double>::quiet_NaN(), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(audioReserve(StubAudioSender(c.starved, c.budget, c.redundancy)), c.expected);
  }
}

TEST(RepairShareTest, SharesFollowTheNewBytesOfEachTick) {
  RepairShare repair;
  // First update: no earlier tick, so the budget is 0 and both shares are
  // 0.3 × extra / frames.
  auto sample = repair.update(12'000, 2'000, 1'000, false, 800'000, 100);
  EXPECT_FALSE(sample.noNewVideo);
  EXPECT_DOUBLE_EQ(repair.ofFrames, 0.3 * 3'000 / 10'000);
  EXPECT_DOUBLE_EQ(repair.ofBudget, 0.3 * 3'000 / 10'000);
  EXPECT_DOUBLE_EQ(sample.share, repair.ofBudget);
  // 100 ms at 800 kbit/s allow 10,000 bytes; 5,000 new frame bytes and 1,000
  // new extra bytes.
  const double ofFrames = repair.ofFrames;
  const double ofBudget = repair.ofBudget;
  // Totals are now 15,000 and 4,000, so 5,000 and 1,000 are new. The old share keeps a weight of
  // 0.7: of frames 0.06 + 0.063 = 0.123, of budget 0.03 + 0.063 = 0.093.
  sample = repair.update(17'500, 2'500, 1'500, false, 800'000, 200);
  EXPECT_DOUBLE_EQ(repair.ofFrames, 300.0 / 5'000 + 0.7 * ofFrames);
  EXPECT_DOUBLE_EQ(repair.ofBudget, 300.0 / 10'000 + 0.7 * ofBudget);
  EXPECT_DOUBLE_EQ(sample.share, repair.ofBudget);
  // A limited path hands on the frame share for 5 s.
  sample = repair.update(20'000, 2'500, 1'500, true, 800'000, 300);
  EXPECT_DOUBLE_EQ(sample.share, repair.ofFrames);
  EXPECT_EQ(repair.limitedAt, 300.0);
  // 5,299 - 300 = 4,999 ms is still inside the window; at 5,300 the full 5,000 ms have passed and
  // the budget share returns.
  sample = repair.update(21'000, 2'500, 1'500, false, 800'000, 5'299);
  EXPECT_DOUBLE_EQ(sample.share, repair.ofFrames);
  sample = repair.update(22'000, 2'500, 1'500, false, 800'000, 5'300);
  EXPECT_DOUBLE_EQ(sample.share, repair.ofBudget);
  // No new frame bytes: share 0, no new video, totals still taken.
  const auto before = repair;
  // The extra total jumps from 4,000 to 11,500 while frame bytes stand still. Taking the total and
  // the time now keeps those 7,500 bytes from counting in a later tick, and the smoothed shares
  // stay as they were.
  sample = repair.update(22'000, 2'500, 9'000, false, 800'000, 5'400);
  EXPECT_EQ(sample, (RepairShare::Sample{0, true}));
  EXPECT_EQ(repair.extraBytes, 11'500);
  EXPECT_EQ(repair.lastMillis, 5'400.0);
  EXPECT_DOUBLE_EQ(repair.ofFrames, before.ofFrames);
  EXPECT_DOUBLE_EQ(repair.ofBudget, before.ofBudget);
}

class ActiveHoldTest : public ::testing::Test {
 protected:
  // The leading pointers can be null because these tests exercise just noteHeard and suspend and
  // read the atomics they change.
  detail::Active active_{nullptr,
                         nullptr,
                         nullptr,
                         detail::Pipeline{},
                         media_transport::RateController(media_transport::RateController::Config{}),
                         detail::LowBandwidthState{media_transport::VideoQualityLadder({}, 30, 640, 360, false),
                                                   media_transport::CaptureActivity(),
                                                   media_transport::FrameRateLimiter(30), false},
                         false,
                         std::make_shared<std::atomic<int64_t>>(0)};
};

TEST_F(ActiveHoldTest, HearingAHeldViewerGivesTheRaisedHoldCountOnce) {
  // The flag tells whether a message was heard: true moves lastMessageNanos, while false leaves it
  // and moves lastHeardNanos alone. With no hold in place there is no count to return.
  EXPECT_EQ(active_.noteHeard(true, 10), std::nullopt);
  EXPECT_EQ(active_.lastMessageNanos.load(), 10U);
  EXPECT_EQ(active_.noteHeard(false, 20), std::nullopt);
  EXPECT_EQ(active_.lastMessageNanos.load(), 10U);
  EXPECT_EQ(active_.lastHeardNanos.load(), 20U);

  // Heard since the caller looked: no hold.
  EXPECT_EQ(active_.suspend(19), std::nullopt);
  EXPECT_FALSE(active_.suspended.load());
  EXPECT_EQ(active_.suspend(20), 1U);
  EXPECT_EQ(active_.suspend(20), std::nullopt);  // already held
  EXPECT_EQ(active_.suspensions.load(), 1);

  std::atomic<int> counts{0};
  std::atomic<uint64_t> seen{0};
  std::vector<std::thread> threads;
  // Eight threads race to release one hold. A single one may see the change from held to free and
  // receive the count, raised from 1 to 2; the others get nullopt.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (auto count = active_.noteHeard(i % 2 == 0, 30 + static_cast<uint64_t>(i))) {
        counts.fetch_add(1);
        seen.store(*count);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(counts.load(), 1);
  EXPECT_EQ(seen.load(), 2U);
  EXPECT_FALSE(active_.suspended.load());
}

}  // namespace
}  // namespace halvern::halvern_host::engine

/*
 * Runs the hardware reporter on virtual time and checks the moments at which it sends. One queue
 * supplies both clocks and runs the scheduled work, so advancing it carries out the plans, and the
 * send callback records the wall time of each. Tests change power_ or the fake's displays first
 * and notify the reporter afterwards, because the notification carries no figures itself. The
 * pacer is then checked on its own with the same spacings of 20, 60 and 600 seconds.
 */
#include "agent/services/HardwareReporter.hpp"

#include <gtest/gtest.h>

#include "agent/services/tests/VirtualScheduler.hpp"

namespace halvern::agent::services {
namespace {

constexpr uint64_t kSecond = 1'000'000;              // µs
constexpr uint64_t kWallStart = 1'800'000'000 * kSecond;

// Builds reports from the power reading it is handed and from displays the test can edit, and
// counts reads of the fixed part. Figures that no test looks at keep their defaults.
struct FakeCollector final : HardwareCollector {
  HardwareFixed fixed() override {
    ++fixedReads;
    return {"MacBook Pro", "MacBookPro18,1", "chip", 8, 2, 16, 1 << 30};
  }
  std::vector<HardwareReport::Display> displays() override { return currentDisplays; }
  HardwareReport collect(const HardwareFixed& f, const HardwareReport::PowerReading& power, uint64_t) override {
    HardwareReport r;
    r.modelName = f.modelName;
    r.displays = currentDisplays;
    r.battery = power.battery;
    r.power = power.power;
    return r;
  }
  int fixedReads = 0;
  std::vector<HardwareReport::Display> currentDisplays{{1920, 1080, 60, false}};
};

class HardwareReporterTest : public ::testing::Test {
 protected:
  // The queue counts nanoseconds and the wall clock microseconds, hence the division by 1000.
  uint64_t wall() const { return kWallStart + queue_.now() / 1000; }
  void advanceSeconds(double s) { queue_.advance(static_cast<uint64_t>(s * 1e9)); }
  // Send times in seconds since the start.
  std::vector<double> sendTimes() const {
    std::vector<double> out;
    // Dividing by 1e6 turns microseconds into seconds, and whole seconds come out exact, so the
    // tests can compare doubles for equality.
    for (auto t : sent_) out.push_back(static_cast<double>(t - kWallStart) / 1e6);
    return out;
  }

  VirtualScheduler queue_;
  FakeCollector collector_;
  HardwareReport::PowerReading power_{HardwareReport::Battery::make(80, true, true),
                                      HardwareReport::Power{HardwareReport::Power::Source::ac, {}}};
  std::vector<uint64_t> sent_;
  // Declared last, so that the queue, the collector and the members its callbacks read exist
  // before it and are destroyed after it.
  std::shared_ptr<HardwareReporter> reporter_ = std::make_shared<HardwareReporter>(
      queue_, collector_, [this](const base::Json&) { sent_.push_back(wall()); }, [this] { return wall(); },
      [this] { return queue_.now(); }, [this] { return power_; });
};

TEST_F(HardwareReporterTest, LinkUpSendsAtOnceThenEveryTenMinutes) {
  reporter_->linkConnected();
  // Gives work due at this very moment its turn without moving the clock.
  advanceSeconds(0);
  advanceSeconds(1200);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 600, 1200}));
  // Three reports went out but the fixed figures were read once, so they are kept between sends.
  EXPECT_EQ(collector_.fixedReads, 1);
}

TEST_F(HardwareReporterTest, ReconnectShortlyAfterASendWaitsForTheSpacing) {
  reporter_->linkConnected();
  advanceSeconds(5);
  reporter_->linkDisconnected();
  advanceSeconds(5);
  // The link returns at 10 s. The send at 0 still counts across the disconnect, so the next one
  // waits until 60.
  reporter_->linkConnected();
  advanceSeconds(100);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 60}));
}

TEST_F(HardwareReporterTest, PowerChangesAreSpacedByUrgency) {
  reporter_->linkConnected();
  advanceSeconds(5);
  // A change of state 5 s after a send goes 20 s after it.
  power_.battery->charging = false;
  reporter_->powerMayHaveChanged();
  // A level change meanwhile leaves the urgent plan.
  power_.battery->percent = 79;
  reporter_->powerMayHaveChanged();
  advanceSeconds(20);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 20}));
  // A level change goes 60 s after the last send; a second notification with
  // the same figures plans nothing new.
  power_.battery->percent = 78;
  // The clock stands at 25 here and the last send was at 20, so the level change is due at 20 + 60
  // = 80. The two advances below stop at 55 and 85.
  reporter_->powerMayHaveChanged();
  advanceSeconds(30);
  reporter_->powerMayHaveChanged();
  advanceSeconds(30);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 20, 80}));
  // No change at all: nothing until the refresh.
  reporter_->powerMayHaveChanged();
  // This moves the clock from 85 to 585, short of the refresh due at 80 + 600 = 680. The next
  // advance, to 685, passes it.
  advanceSeconds(500);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 20, 80}));
  advanceSeconds(100);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 20, 80, 680}));
}

TEST_F(HardwareReporterTest, StateChangeReplacesALaterPlan) {
  reporter_->linkConnected();
  advanceSeconds(1);
  power_.battery->percent = 70;
  reporter_->powerMayHaveChanged();  // planned for 60
  advanceSeconds(1);
  power_.power->source = HardwareReport::Power::Source::ups;
  reporter_->powerMayHaveChanged();  // urgent: 20
  // The clock runs on to 102, past the old plan for 60, so the missing third send shows that the
  // urgent plan replaced it and was not added to it.
  advanceSeconds(100);
  EXPECT_EQ(sendTimes(), (std::vector<double>{0, 20}));
}

TEST_F(HardwareReporterTest, DisplaysAndLinkDown) {
  // Before the first report, notifications plan nothing.
  reporter_->displaysMayHaveChanged();
  reporter_->powerMayHaveChanged();
  advanceSeconds(1);
  EXPECT_TRUE(sent_.empty());
  reporter_->linkConnected();
  advanceSeconds(1);
  collector_.currentDisplays[0].refreshHz = 120;  // a refresh rate change counts
  reporter_->displaysMayHaveChanged();
  // The clock reaches 12, before even the shorter spacing ends at 1 + 20 = 21, so the send is
  // still pending when the link drops.
  advanceSeconds(10);
  reporter_->linkDisconnected();  // the planned send goes away
  advanceSeconds(1000);
  EXPECT_EQ(sendTimes(), (std::vector<double>{1}));
  reporter_->linkConnected();
  // At 1012 the last send, at 1, is long past the spacing, so the report goes out at once.
  advanceSeconds(0);
  EXPECT_EQ(sendTimes(), (std::vector<double>{1, 1012}));
}

TEST(HardwarePacerTest, Earliest) {
  HardwarePacer pacer;
  // With no send so far there is no spacing to keep, so the asked time comes back unchanged and no
  // refresh is due.
  EXPECT_EQ(pacer.earliest(5, false), 5u);
  EXPECT_EQ(pacer.nextRefresh(), std::nullopt);
  pacer.didSend(100 * kSecond);
  // After a send at 100 s an urgent report may go at 120 and an ordinary one at 160. A request at
  // 200 is past both limits and gets its own time back.
  EXPECT_EQ(pacer.earliest(110 * kSecond, true), 120 * kSecond);
  EXPECT_EQ(pacer.earliest(110 * kSecond, false), 160 * kSecond);
  EXPECT_EQ(pacer.earliest(200 * kSecond, false), 200 * kSecond);
  EXPECT_EQ(pacer.nextRefresh(), 700 * kSecond);
}

}  // namespace
}  // namespace halvern::agent::services

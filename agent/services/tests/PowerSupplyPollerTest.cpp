// Power-source changes seen by polling a fake /sys tree on virtual time,
// and the hardware reporter's watch over them.
#include "agent/services/linux/PowerSupplyPoller.hpp"

#include <gtest/gtest.h>

#include "agent/services/HardwareReporter.hpp"
#include "agent/services/tests/FakeTree.hpp"
#include "agent/services/tests/VirtualScheduler.hpp"

namespace halvern::agent::services {
namespace {

// The virtual queue counts in the same unit, so advancing by kInterval right after a poll reaches
// exactly the next one.
constexpr uint64_t kInterval = 5'000'000'000;  // ns

class PowerSupplyPollerTest : public ::testing::Test {
 protected:
  FakeTree tree_{{{"sys/class/power_supply/AC/type", "Mains"},
                  {"sys/class/power_supply/AC/online", "1"},
                  {"sys/class/power_supply/BAT0/type", "Battery"},
                  {"sys/class/power_supply/BAT0/status", "Charging"},
                  {"sys/class/power_supply/BAT0/capacity", "80"}}};
  VirtualScheduler queue_;
  // Declared after the tree and the queue because its initializer uses both, and so destroyed
  // before them.
  std::shared_ptr<PowerSupplyPoller> poller_ =
      std::make_shared<PowerSupplyPoller>(queue_, [this] { return queue_.now(); }, tree_.root(), kInterval);
  int changes_ = 0;
};

TEST_F(PowerSupplyPollerTest, ReportsEachChangeOnceAtTheNextPoll) {
  auto subscription = poller_->subscribe([this] { ++changes_; });
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(changes_, 0);  // never inside subscribe
  // Three polls of an unchanged tree must stay silent, so a poll compares with the last reading
  // and does not report by itself.
  queue_.advance(3 * kInterval);
  EXPECT_EQ(changes_, 0);  // nothing changed

  struct Case {
    const char* name;
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      {"adapter pulled", "sys/class/power_supply/AC/online", "0"},
      {"battery state", "sys/class/power_supply/BAT0/status", "Discharging"},
      {"battery level", "sys/class/power_supply/BAT0/capacity", "79"},
      {"supply added", "sys/class/power_supply/ups/type", "UPS"},
  };
  // Each round takes exactly three intervals, one up to the report and two quiet ones, so the next
  // write again falls right after a poll.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = changes_;
    tree_.write(c.path, c.content);
    queue_.advance(kInterval - 1);
    EXPECT_EQ(changes_, before);  // still within this interval
    queue_.advance(1);
    EXPECT_EQ(changes_, before + 1);
    queue_.advance(2 * kInterval);
    EXPECT_EQ(changes_, before + 1);  // one report per change
  }
  std::filesystem::remove_all(tree_.root() / "sys/class/power_supply/ups");
  queue_.advance(kInterval);
  EXPECT_EQ(changes_, 5);  // supply removed
}

TEST_F(PowerSupplyPollerTest, AChangeRightAfterSubscribingCounts) {
  auto subscription = poller_->subscribe([this] { ++changes_; });
  // The reading to compare with has to be taken inside subscribe(). Taken at the first poll, it
  // would already contain this write and the change would go unreported.
  tree_.write("sys/class/power_supply/AC/online", "0");
  queue_.advance(kInterval);
  EXPECT_EQ(changes_, 1);
}

TEST_F(PowerSupplyPollerTest, EndingTheSubscriptionStopsPolling) {
  auto subscription = poller_->subscribe([this] { ++changes_; });
  subscription.reset();
  tree_.write("sys/class/power_supply/AC/online", "0");
  queue_.advance(3 * kInterval);
  EXPECT_EQ(changes_, 0);
  // No poll is left waiting in the queue, so the cycle has really ended and is not just silent.
  EXPECT_EQ(queue_.waiting(), 0u);
}

TEST_F(PowerSupplyPollerTest, NoPowerSupplyFolderIsQuietUntilOneAppears) {
  FakeTree empty(Files{{"proc/uptime", "1 1"}});
  PowerSupplyPoller poller(queue_, [this] { return queue_.now(); }, empty.root(), kInterval);
  auto subscription = poller.subscribe([this] { ++changes_; });
  queue_.advance(2 * kInterval);
  EXPECT_EQ(changes_, 0);
  // This creates the folder along with a supply that has no type file, and its appearance alone is
  // a change.
  empty.write("sys/class/power_supply/AC/online", "1");
  queue_.advance(kInterval);
  EXPECT_EQ(changes_, 1);
}

// Counts subscriptions and lets the test fire the change callback.
struct CountingEvents final : PowerSourceEvents {
  // Raises the count while it exists and lowers it when destroyed. It refers to a field of
  // CountingEvents, which therefore has to outlive its subscriptions.
  struct Sub final : Subscription {
    explicit Sub(int& live) : live_(live) { ++live_; }
    ~Sub() override { --live_; }
    int& live_;
  };
  std::unique_ptr<Subscription> subscribe(std::function<void()> changed) override {
    // Counted before the unavailable check, so that failed attempts show too.
    ++subscribes;
    if (unavailable) return nullptr;
    // Kept after the subscription ends, which lets a test fire an event that comes too late.
    callback = std::move(changed);
    return std::make_unique<Sub>(live);
  }
  int subscribes = 0;
  int live = 0;
  bool unavailable = false;
  std::function<void()> callback;
};

struct StubCollector final : HardwareCollector {
  HardwareFixed fixed() override { return {}; }
  std::vector<HardwareReport::Display> displays() override { return {}; }
  // Copies just the power reading into the report, so a change of power_ is what makes two reports
  // differ.
  HardwareReport collect(const HardwareFixed&, const HardwareReport::PowerReading& power, uint64_t) override {
    HardwareReport r;
    r.battery = power.battery;
    r.power = power.power;
    return r;
  }
};

class ReporterPowerWatchTest : public ::testing::Test {
 protected:
  std::shared_ptr<HardwareReporter> makeReporter(std::shared_ptr<PowerSourceEvents> events) {
    // The first clock gives microseconds from a fixed start, the second nanoseconds: one 5 s
    // interval moves them by 5,000,000 and 5,000,000,000. Both follow the virtual queue. The power
    // callback reads power_ at each call, so a test can change it midway.
    return std::make_shared<HardwareReporter>(
        queue_, collector_, [this](const base::Json&) { ++sends_; },
        [this] { return 1'800'000'000'000'000 + queue_.now() / 1000; }, [this] { return queue_.now(); },
        [this] { return power_; }, std::move(events));
  }
  VirtualScheduler queue_;
  StubCollector collector_;
  HardwareReport::PowerReading power_{HardwareReport::Battery::make(80, true, true),
                                      HardwareReport::Power{HardwareReport::Power::Source::ac, {}}};
  int sends_ = 0;
};

TEST_F(ReporterPowerWatchTest, WatchesOnceAndStopsOnRequestAndOnDestruction) {
  auto events = std::make_shared<CountingEvents>();
  auto reporter = makeReporter(events);
  reporter->stopWatchingPowerSources();  // nothing to stop
  reporter->watchPowerSources();
  reporter->watchPowerSources();
  EXPECT_EQ(events->subscribes, 1);
  EXPECT_EQ(events->live, 1);
  reporter->stopWatchingPowerSources();
  EXPECT_EQ(events->live, 0);
  reporter->watchPowerSources();
  EXPECT_EQ(events->live, 1);
  reporter.reset();
  // Runs work that is already due without moving the time, so that any cleanup queued by the
  // destructor is done before the count is read.
  queue_.advance(0);
  EXPECT_EQ(events->live, 0);
  events->callback();  // a late event finds no reporter
}

TEST_F(ReporterPowerWatchTest, UnavailableSourceIsTriedAgain) {
  auto events = std::make_shared<CountingEvents>();
  events->unavailable = true;
  auto reporter = makeReporter(events);
  reporter->watchPowerSources();
  events->unavailable = false;
  // The failed attempt must not be remembered as a running watch, or this call would do nothing.
  reporter->watchPowerSources();
  EXPECT_EQ(events->subscribes, 2);
  EXPECT_EQ(events->live, 1);
}

TEST_F(ReporterPowerWatchTest, PolledAdapterChangeSendsAnUrgentReport) {
  FakeTree tree({{"sys/class/power_supply/AC/type", "Mains"}, {"sys/class/power_supply/AC/online", "1"}});
  auto reporter =
      makeReporter(std::make_shared<PowerSupplyPoller>(queue_, [this] { return queue_.now(); }, tree.root(), kInterval));
  reporter->watchPowerSources();
  reporter->linkConnected();
  // Lets the report for the new connection go out, so the later count starts from one.
  queue_.advance(0);
  EXPECT_EQ(sends_, 1);
  queue_.advance(30'000'000'000);  // past the urgent spacing
  tree.write("sys/class/power_supply/AC/online", "0");
  // The poller merely signals that something changed. What the report says comes from power_, so
  // this has to be switched to battery as well as the tree.
  power_.battery = HardwareReport::Battery::make(80, false, false);
  power_.power = HardwareReport::Power{HardwareReport::Power::Source::battery, {}};
  // One poll sees the change. Without the 30 s passed above, the spacing between urgent reports
  // could hold this one back.
  queue_.advance(kInterval);
  EXPECT_EQ(sends_, 2);
}

}  // namespace
}  // namespace halvern::agent::services

/*
 * Tests the merging of sleep and wake events from two sources, a notification center and an
 * optional system power source, into one stream. Both can announce the same wake, so a wake that
 * follows another within five seconds is dropped, while sleeps pass and reopen the window. The
 * clock is a value the test moves by hand. The observer has to be started before events arrive,
 * and stopping it removes its registrations and its power source.
 */
#include "agent/services/SleepWakeObserver.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/services/InMemorySleepNotificationCenter.hpp"

namespace halvern::agent::services {
namespace {

using Event = SleepWakeEvent;
constexpr uint64_t kSecond = 1'000'000;

// Stands in for the system's power messages: the test calls `deliver`.
struct FakeSystemPower final : SystemPowerSource {
  explicit FakeSystemPower(SleepWakeHandler h, int* stops) : handler(std::move(h)), stops(stops) {}
  void stop() override {
    // Counts the first stop of each source only. The counter lives in the fixture because the
    // observer owns this object and may destroy it.
    if (!stopped) ++*stops;
    stopped = true;
  }
  SleepWakeHandler handler;
  int* stops;
  bool stopped = false;
};

class SleepWakeObserverTest : public ::testing::Test {
 protected:
  std::unique_ptr<SleepWakeObserver> make(bool usesSystemPower) {
    return std::make_unique<SleepWakeObserver>(
        center_, usesSystemPower,
        [this](SleepWakeHandler handler) {
          ++builds_;
          auto power = std::make_unique<FakeSystemPower>(std::move(handler), &stops_);
          // A borrowed pointer, to be used only while the observer still holds the source.
          power_ = power.get();
          return power;
        },
        [this] { return now_.load(); }, [this](Event e) { events_.push_back(e); });
  }

  InMemorySleepNotificationCenter center_;
  FakeSystemPower* power_ = nullptr;
  int builds_ = 0;
  int stops_ = 0;
  std::atomic<uint64_t> now_{1'800'000'000 * kSecond};
  std::vector<Event> events_;
};

TEST_F(SleepWakeObserverTest, WakesFromBothSourcesWithinFiveSecondsArriveOnce) {
  struct Case {
    const char* name;
    uint64_t gapMicros;
    size_t wakes;
  };
  // The window excludes its end: 4.9 s after the first wake is a repeat, exactly 5 s is a new
  // wake.
  const Case cases[] = {
      {"1 s apart", 1 * kSecond, 1},
      {"4.9 s apart", 4'900'000, 1},
      {"5 s apart", 5 * kSecond, 2},
      {"6 s apart", 6 * kSecond, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    // Each case needs its own observer, or the last wake of one case would reach into the next.
    auto observer = make(true);
    observer->start();
    power_->handler(Event::didWake);
    now_ += c.gapMicros;
    center_.post(Event::didWake);
    EXPECT_EQ(events_.size(), c.wakes);
    observer->stop();
  }
}

TEST_F(SleepWakeObserverTest, SleepsAreNeverDroppedAndResetTheWindow) {
  auto observer = make(true);
  observer->start();
  power_->handler(Event::willSleep);
  center_.post(Event::willSleep);
  center_.post(Event::didWake);
  now_ += kSecond;
  // This sleep clears the remembered wake. Without that, the wake one second later would fall
  // inside the window and be lost.
  power_->handler(Event::willSleep);
  now_ += kSecond;
  center_.post(Event::didWake);  // 2 s after the last wake, but a sleep came between
  EXPECT_EQ(events_,
            (std::vector<Event>{Event::willSleep, Event::willSleep, Event::didWake, Event::willSleep, Event::didWake}));
}

TEST_F(SleepWakeObserverTest, ClockSetBackDropsTheWake) {
  auto observer = make(false);
  observer->start();
  center_.post(Event::didWake);
  // A wake dated before the last one is treated as a repeat.
  now_ -= 60 * kSecond;
  center_.post(Event::didWake);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SleepWakeObserverTest, StartStopLifecycle) {
  auto observer = make(true);
  observer->start();
  // A second start must neither register again nor build a second source.
  observer->start();
  EXPECT_EQ(center_.registrations(), 2u);
  EXPECT_EQ(builds_, 1);
  observer->stop();
  EXPECT_EQ(center_.registrations(), 0u);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(observer->hasSystemPower());
  observer->stop();  // nothing to undo
  EXPECT_EQ(stops_, 1);
  observer->start();
  EXPECT_EQ(center_.registrations(), 2u);
  // Stopping discards the source, so a restart has to build a new one.
  EXPECT_EQ(builds_, 2);
  center_.post(Event::willSleep);
  EXPECT_EQ(events_, (std::vector<Event>{Event::willSleep}));
  observer->stop();
}

TEST_F(SleepWakeObserverTest, WithoutSystemPowerOnlyTheCenterIsObserved) {
  auto observer = make(false);
  observer->start();
  EXPECT_FALSE(observer->hasSystemPower());
  EXPECT_EQ(builds_, 0);
  EXPECT_EQ(center_.registrations(), 2u);
  observer->stop();
}

TEST_F(SleepWakeObserverTest, CallbacksOutlivingTheObserverDoNothing) {
  auto observer = make(false);
  observer->start();
  observer.reset();  // without stop(): the registrations remain
  EXPECT_EQ(center_.registrations(), 2u);
  // The events list still exists, so a callback that wrongly passed the event on would show up
  // here.
  center_.post(Event::didWake);
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace halvern::agent::services

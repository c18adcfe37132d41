// PrepareForSleep from dbusmock's logind reaching the observer in order,
// with the delay inhibitor released in time and taken again after the wake.
#include "agent/services/linux/LogindSystemPower.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/services/InMemorySleepNotificationCenter.hpp"
#include "agent/services/SleepWakeObserver.hpp"
#include "test-support/DbusMock.hpp"

namespace halvern::agent::services {
namespace {

using namespace std::chrono_literals;
using test_support::DbusMock;
using test_support::PrivateBus;

// Asks the mock to send the signal as logind would: true before sleeping, false after waking. The
// arguments after the signature are an array of one variant holding a boolean, which sd-bus takes
// as an int.
bool emitPrepareForSleep(sd_bus* bus, bool sleeping) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  const int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                                   "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b", sleeping ? 1 : 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

// The modes of logind's inhibitors of kind "sleep".
size_t sleepDelays(sd_bus* bus) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListInhibitors", &error, &reply, "") < 0) {
    sd_bus_error_free(&error);
    // A failed call must match neither 0 nor 1, the counts the tests wait for, so that it cannot
    // pass for a released or a held delay.
    return 99;
  }
  size_t count = 0;
  sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
  const char *what, *who, *why, *mode;
  uint32_t uid, pid;
  while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
    // Other kinds and blocking inhibitors are left out, as the delay mode is what gives a program
    // time before sleep.
    if (std::string(what) == "sleep" && std::string(mode) == "delay") ++count;
  }
  sd_bus_message_unref(reply);
  return count;
}

// Polls until the check holds. The last call after the deadline catches a condition that became
// true during the final pause.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds within = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

class LogindSystemPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    bus_.becomeSystemAndSessionBus();
    ASSERT_TRUE(logind_.ready());
    client_ = test_support::connectToBus(bus_.address());
    ASSERT_TRUE(client_);
  }

  // Returns a copy made under the lock, so a test can compare events while the callback may still
  // add more.
  std::vector<SleepWakeEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  PrivateBus bus_;
  DbusMock logind_{bus_, DbusMock::kLogind};
  test_support::BusConnection client_;
  std::mutex mutex_;
  std::vector<SleepWakeEvent> events_;
};

TEST_F(LogindSystemPowerTest, SleepAndWakeReachTheObserverInOrder) {
  InMemorySleepNotificationCenter center;
  // Written by the callback and declared before the observer, so it outlives the observer that
  // refers to it.
  std::chrono::steady_clock::time_point handlerReturned;
  // The observer hands its handler to the factory, and a signal then travels from
  // LogindSystemPower through that handler to the callback below, which records the event.
  SleepWakeObserver observer(
      center, true, [](SleepWakeHandler h) { return std::make_unique<LogindSystemPower>(std::move(h)); },
      [] { return uint64_t{1'800'000'000'000'000}; },
      [this, &handlerReturned](SleepWakeEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        handlerReturned = std::chrono::steady_clock::now();
      });
  observer.start();
  ASSERT_TRUE(observer.hasSystemPower());
  // The delay must be seen as held before the signal is sent. Otherwise a count of 0 later could
  // mean that it had never been taken.
  ASSERT_TRUE(eventually([&] { return sleepDelays(client_.get()) == 1; }));

  ASSERT_TRUE(emitPrepareForSleep(client_.get(), true));
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  // The delay is held for the answer's 0.5 s, then released well within
  // logind's own bound.
  std::chrono::steady_clock::time_point released;
  ASSERT_TRUE(eventually([&] {
    if (sleepDelays(client_.get()) != 0) return false;
    // Taken inside the check, at the first poll that finds the delay gone, so the measured time
    // includes a little polling on top of the real wait. The bounds of 450 ms and 3 s leave room
    // for that.
    released = std::chrono::steady_clock::now();
    return true;
  }));
  {
    // The callback writes handlerReturned under this mutex, so it is read under it too.
    std::lock_guard lock(mutex_);
    EXPECT_GE(released - handlerReturned, 450ms);
    EXPECT_LT(released - handlerReturned, 3s);
  }

  ASSERT_TRUE(emitPrepareForSleep(client_.get(), false));
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events(), (std::vector<SleepWakeEvent>{SleepWakeEvent::willSleep, SleepWakeEvent::didWake}));
  // The delay is taken again after the wake, without which the next sleep would not wait for the
  // observer.
  EXPECT_TRUE(eventually([&] { return sleepDelays(client_.get()) == 1; }));

  observer.stop();
  EXPECT_TRUE(eventually([&] { return sleepDelays(client_.get()) == 0; }));
}

TEST_F(LogindSystemPowerTest, WithoutABusNothingIsRegistered) {
  logind_.stop();
  bus_.stop();
  LogindSystemPower power([](SleepWakeEvent) {});
  EXPECT_FALSE(power.holdsDelay());
  // Stopping must work when nothing was registered, and again after that.
  power.stop();
  power.stop();
}

}  // namespace
}  // namespace halvern::agent::services

// Power assertions as logind inhibitors, against dbusmock's logind on a
// private bus.
#include "agent/services/linux/LogindPowerSystem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/services/PowerManager.hpp"
#include "test-support/DbusMock.hpp"

namespace halvern::agent::services {
namespace {

using namespace std::chrono_literals;
using test_support::DbusMock;
using test_support::PrivateBus;

// The four text fields of one entry in logind's list. The user and process numbers that follow
// them are read but not kept.
struct Inhibitor {
  std::string what, who, why, mode;
};

// The inhibitors logind lists now.
std::vector<Inhibitor> listInhibitors(sd_bus* bus) {
  std::vector<Inhibitor> out;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListInhibitors", &error, &reply, "") < 0) {
    sd_bus_error_free(&error);
    // A failed call gives an empty list, the same result as having no inhibitors.
    return out;
  }
  sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
  const char *what, *who, *why, *mode;
  uint32_t uid, pid;
  while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
    // The pointers refer to memory inside the reply, so the texts are copied into strings before
    // the reply is released.
    out.push_back({what, who, why, mode});
  }
  sd_bus_message_unref(reply);
  return out;
}

// logind drops an inhibitor when it sees its descriptor close, a moment later.
bool waitForInhibitorCount(sd_bus* bus, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits for the exact count and lists anew on each pass. The five-second limit turns a missing
    // change into a failure and not a hang.
    if (listInhibitors(bus).size() == count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class LogindPowerSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    // LogindPowerSystem is given no bus, so the private one has to take the system bus's place
    // before a test creates it.
    bus_.becomeSystemAndSessionBus();
    ASSERT_TRUE(logind_.ready());
    client_ = test_support::connectToBus(bus_.address());
    ASSERT_TRUE(client_);
  }

  PrivateBus bus_;
  // Built on bus_, so it must stay declared after it.
  DbusMock logind_{bus_, DbusMock::kLogind};
  test_support::BusConnection client_;
};

TEST_F(LogindPowerSystemTest, AnAssertionIsAnIdleInhibitorHeldUntilReleased) {
  LogindPowerSystem system;
  const auto id = system.create(PowerAssertion::idleSleep, "Halvern keeps this Mac available for remote access");
  ASSERT_TRUE(id);
  auto inhibitors = listInhibitors(client_.get());
  ASSERT_EQ(inhibitors.size(), 1u);
  EXPECT_EQ(inhibitors[0].what, "idle");
  EXPECT_EQ(inhibitors[0].who, "Halvern");
  EXPECT_EQ(inhibitors[0].why, "Halvern keeps this Mac available for remote access");
  EXPECT_EQ(inhibitors[0].mode, "block");

  system.release(*id);
  EXPECT_TRUE(waitForInhibitorCount(client_.get(), 0));
  // A second release, or one of an unknown identifier, does nothing.
  system.release(*id);
  system.release(999);
  EXPECT_EQ(system.heldCount(), 0u);
}

TEST_F(LogindPowerSystemTest, ManagerFollowsThePolicyThroughLogind) {
  auto owned = std::make_unique<LogindPowerSystem>();
  // The manager takes ownership below. This plain pointer lets the test read heldCount() and is
  // valid while the manager keeps the object.
  auto* system = owned.get();
  PowerManager manager(std::move(owned), [] { return uint64_t{1'800'000'000'000'000}; });
  manager.setReachable(true);
  manager.setViewerConnected(true);
  // The held count changes within the call, but logind's own list follows later and has to be
  // waited for.
  EXPECT_EQ(system->heldCount(), 3u);
  EXPECT_TRUE(waitForInhibitorCount(client_.get(), 3));
  manager.setViewerConnected(false);
  // Reachability alone still holds one assertion under the manager's starting settings, so losing
  // the viewer releases two of the three.
  EXPECT_TRUE(waitForInhibitorCount(client_.get(), 1));
  manager.releaseAll();
  // The repeated call finds nothing held and must change nothing.
  manager.releaseAll();
  EXPECT_EQ(system->heldCount(), 0u);
  EXPECT_TRUE(waitForInhibitorCount(client_.get(), 0));
}

TEST_F(LogindPowerSystemTest, WithoutLogindAnAssertionIsRefused) {
  logind_.stop();
  LogindPowerSystem system;
  // A refused inhibitor yields no identifier and must not be counted as held.
  EXPECT_FALSE(system.create(PowerAssertion::networkClient, "Halvern is waiting for a connection"));
  EXPECT_EQ(system.heldCount(), 0u);
}

}  // namespace
}  // namespace halvern::agent::services

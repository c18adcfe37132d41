// The private bus and dbusmock's logind and screen-saver templates, spoken
// to over sd-bus as our own code will.
#include "test-support/DbusMock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>

namespace halvern::test_support {
namespace {

using namespace std::chrono_literals;

// Calls a method without arguments whose reply is one value of `type`
// ('s' or 'b'); the value as text, or the error name.
std::string callForText(sd_bus* bus, const char* destination, const char* path, const char* interface,
                        const char* member, char type) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  sd_bus_message* reply = nullptr;
  std::string out;
  if (sd_bus_call_method(bus, destination, path, interface, member, &error, &reply, "") < 0) {
    // Returning the error name in place of a value makes a failed call show its cause in the
    // caller's EXPECT_EQ.
    out = error.name ? error.name : "failed";
  } else if (type == 's') {
    // The text points into the reply message, so it is copied into out before the message is
    // released.
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) >= 0 && text) out = text;
  } else {
    // sd-bus stores a "b" value as an int; a C++ bool would be too small for what it writes.
    int flag = 0;
    if (sd_bus_message_read(reply, "b", &flag) >= 0) out = flag ? "true" : "false";
  }
  // After a failed call the reply is still null, which unref accepts.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

class DbusMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    client_ = connectToBus(bus_.address());
    ASSERT_TRUE(client_);
  }

  // Declared before the client so that it is destroyed after it: the connection closes while its
  // bus still exists.
  PrivateBus bus_;
  BusConnection client_;
};

TEST_F(DbusMockTest, LogindAnswersAndLogsTheRestartOnlyOnThePrivateBus) {
  DbusMock logind(bus_, DbusMock::kLogind);
  ASSERT_TRUE(logind.ready());
  constexpr const char* kName = "org.freedesktop.login1";
  constexpr const char* kPath = "/org/freedesktop/login1";
  constexpr const char* kManager = "org.freedesktop.login1.Manager";
  EXPECT_EQ(callForText(client_.get(), kName, kPath, kManager, "CanReboot", 's'), "yes");

  // Not yet the system bus of this process: a restart test must refuse.
  EXPECT_FALSE(bus_.isTheSystemBus());
  // sd_bus_open_system finds its bus through DBUS_SYSTEM_BUS_ADDRESS, so this has to come before
  // the open below. Otherwise the Reboot call could go to the machine's real logind.
  bus_.becomeSystemAndSessionBus();
  ASSERT_TRUE(bus_.isTheSystemBus());
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_open_system(&raw), 0);
  // Takes over the raw connection, so it is released even when an assertion leaves the test early.
  const BusConnection system(raw);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  ASSERT_GE(sd_bus_call_method(system.get(), kName, kPath, kManager, "Reboot", &error, nullptr, "b", 0), 0)
      << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  // The mock logs the boolean argument 0 in Python's spelling, hence "False".
  EXPECT_TRUE(logind.logShows("Reboot False")) << logind.callLog();

  // A variable naming another bus is caught.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1);
  EXPECT_FALSE(bus_.isTheSystemBus());
  // Calling it a second time has to point the variables back at the private bus.
  bus_.becomeSystemAndSessionBus();
  EXPECT_TRUE(bus_.isTheSystemBus());
}

TEST_F(DbusMockTest, ScreenSaverKeepsItsActiveState) {
  DbusMock saver(bus_, DbusMock::kScreenSaver);
  ASSERT_TRUE(saver.ready());
  constexpr const char* kName = "org.gnome.ScreenSaver";
  constexpr const char* kPath = "/org/gnome/ScreenSaver";
  EXPECT_EQ(callForText(client_.get(), kName, kPath, kName, "GetActive", 'b'), "false");
  sd_bus_error error{};  // SD_BUS_ERROR_NULL
  ASSERT_GE(sd_bus_call_method(client_.get(), kName, kPath, kName, "SetActive", &error, nullptr, "b", 1), 0);
  sd_bus_error_free(&error);
  // A second call reads the state back, which shows that the mock stored it and did not merely
  // accept the call.
  EXPECT_EQ(callForText(client_.get(), kName, kPath, kName, "GetActive", 'b'), "true");
  EXPECT_TRUE(saver.logShows("SetActive True")) << saver.callLog();
}

TEST_F(DbusMockTest, StoppingLeavesNoProcessAndNoName) {
  pid_t mockGroup = -1;
  {
    DbusMock logind(bus_, DbusMock::kLogind);
    ASSERT_TRUE(logind.ready());
    // Kept outside the block because the group is looked up after the mock is gone.
    mockGroup = logind.pid();
    EXPECT_FALSE(processesInGroup(mockGroup).empty());
  }
  // There is no polling here: the destructor must not return before the whole group has ended.
  EXPECT_TRUE(processesInGroup(mockGroup).empty());
  // A zero wait asks about this moment, so the name must already have been given up.
  EXPECT_FALSE(waitForBusName(client_.get(), "org.freedesktop.login1", 0ms));

  const pid_t busGroup = bus_.pid();
  // Closes the client's connection while the bus still runs.
  client_.reset();
  bus_.stop();
  EXPECT_FALSE(bus_.ok());
  EXPECT_FALSE(bus_.isTheSystemBus());
  EXPECT_TRUE(processesInGroup(busGroup).empty());
}

TEST(PrivateBusTest, EnvironmentComesBack) {
  // One variable starts with a value and the other unset, since restoring has to tell the two
  // apart: the first gets its old text back, the second must vanish and not become empty.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/before", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    bus.becomeSystemAndSessionBus();
    EXPECT_EQ(std::string(getenv("DBUS_SESSION_BUS_ADDRESS")), bus.address());
  }
  EXPECT_EQ(std::string(getenv("DBUS_SYSTEM_BUS_ADDRESS")), "unix:path=/nonexistent/before");
  EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  // Keeps the made-up address from reaching later tests in this process.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace halvern::test_support

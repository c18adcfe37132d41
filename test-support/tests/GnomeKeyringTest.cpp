// gnome-keyring under dbus-run-session: secret-tool stores and finds a
// secret over the Secret Service, and nothing outlives the helper.
#include "test-support/GnomeKeyring.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>

#include "test-support/DbusMock.hpp"

namespace halvern::test_support {
namespace {

using namespace std::chrono_literals;

// Runs secret-tool in the keyring's environment, so it talks to that keyring's bus and not to the
// user's. The input is what "store" reads as the secret.
CommandResult secretTool(const GnomeKeyring& keyring, const std::vector<std::string>& arguments,
                         const std::string& input = "") {
  RunOptions options;
  options.environment = keyring.environment();
  options.input = input;
  // Leaves only the secret in the output, so it can be compared exactly.
  options.captureStderr = false;
  std::vector<std::string> argv = {"secret-tool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv, options);
}

TEST(GnomeKeyringTest, StoresLooksUpAndClearsASecret) {
  GnomeKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  EXPECT_FALSE(keyring.password().empty());
  // Appends the same two attribute pairs to each command, as in "lookup service halvern-test
  // account a", so that all of them address one item.
  const auto with = [](std::vector<std::string> command) {
    for (const char* a : {"service", "halvern-test", "account", "a"}) command.emplace_back(a);
    return command;
  };
  // Failing before the store shows that the later lookup finds this test's own secret.
  EXPECT_FALSE(secretTool(keyring, with({"lookup"})).ok());
  ASSERT_TRUE(secretTool(keyring, with({"store", "--label=halvern test"}), "s3cret value").ok());
  const auto found = secretTool(keyring, with({"lookup"}));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.output, "s3cret value");
  EXPECT_TRUE(secretTool(keyring, with({"clear"})).ok());
  EXPECT_FALSE(secretTool(keyring, with({"lookup"})).ok());
}

TEST(GnomeKeyringTest, TheKeyringLivesInItsOwnHomeOnItsOwnBus) {
  GnomeKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  const auto bus = connectToBus(keyring.busAddress());
  ASSERT_TRUE(bus);
  // The zero wait means that ready() may only be true once the service name is taken.
  EXPECT_TRUE(waitForBusName(bus.get(), "org.freedesktop.secrets", 0ms));
  std::string home;
  for (const auto& entry : keyring.environment()) {
    // Entries have the form NAME=value, and 5 is the length of "HOME=".
    if (entry.rfind("HOME=", 0) == 0) home = entry.substr(5);
  }
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(home) / "data" / "keyrings" / "login.keyring"));
}

TEST(GnomeKeyringTest, StoppingLeavesNoProcess) {
  pid_t group = -1;
  std::string address;
  {
    GnomeKeyring keyring;
    ASSERT_TRUE(keyring.ready());
    // Group and address are copied out because they are needed after the helper is destroyed.
    group = keyring.processGroup();
    address = keyring.busAddress();
    // dbus-run-session, its bus daemon and the keyring daemon.
    EXPECT_GE(processesInGroup(group).size(), 3u);
  }
  // Processes may take a moment to leave the process table, so emptiness is polled for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!processesInGroup(group).empty() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 10);
  EXPECT_TRUE(processesInGroup(group).empty());
  // The bus must be gone too, so its old address no longer gives a connection.
  EXPECT_FALSE(connectToBus(address));
}

}  // namespace
}  // namespace halvern::test_support

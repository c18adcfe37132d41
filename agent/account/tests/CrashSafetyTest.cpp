// A writer killed with SIGKILL at random points while it saves: afterwards
// the old or the new value is there, never neither, and the seal verifies.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "agent/account/FilePreferencesStore.hpp"
#include "agent/account/FileSecretStore.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::account {
namespace {

using namespace std::chrono_literals;

// Starts the writer, reads a random number of completed saves, kills it at
// once (mostly in the middle of the next save) and answers the last number
// it reported.
uint64_t killWhileSaving(const std::string& mode, const std::string& folder, std::mt19937& random) {
  test_support::ChildOptions options;
  options.stdoutTo = test_support::ChildOptions::Output::pipe;
  options.stderrTo = test_support::ChildOptions::Output::inherit;
  test_support::ChildProcess writer({CRASH_WRITER, mode, folder}, options);
  EXPECT_TRUE(writer.started()) << writer.error();
  const int saves = std::uniform_int_distribution<int>(1, 40)(random);
  uint64_t last = 0;
  for (int i = 0; i < saves; ++i) {
    const auto line = writer.readLine(10s);
    if (!line) {
      ADD_FAILURE() << "the writer stopped";
      break;
    }
    last = std::stoull(*line);
  }
  writer.signal(SIGKILL);
  // Lines it printed but we did not read yet also count as saved; the pipe
  // ends when the writer is gone.
  while (const auto line = writer.readLine(10s)) last = std::stoull(*line);
  const auto status = writer.waitFor(10s);
  EXPECT_TRUE(status && WIFSIGNALED(*status));
  return last;
}

TEST(CrashSafetyTest, PreferencesSurviveAKillAtAnyPoint) {
  test_support::ScratchFolder scratch("halvern-crash");
  const std::string folder = scratch.path().string();
  auto keys = std::make_shared<FileSecretStore>(folder + "/keys");
  auto logs = std::make_shared<base::CapturingLogSink>();
  FilePreferencesStore store(folder + "/support/agent-preferences.json", keys, logs);
  HostPreferences open;
  open.browserAccess = open.remoteRestart = true;
  ASSERT_TRUE(store.save(open));  // the key and a first sealed file exist
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    const uint64_t saved = killWhileSaving("prefs", folder, random);
    const HostPreferences loaded = store.load();
    EXPECT_TRUE(logs->records().empty()) << logs->messages().front();
    EXPECT_FALSE(loaded.accessSwitchesReset);
    EXPECT_TRUE(loaded.browserAccess);
    ASSERT_TRUE(loaded.selectedDisplay);
    // The last completed save, or the one it was killed in.
    EXPECT_GE(*loaded.selectedDisplay, saved);
    EXPECT_LE(*loaded.selectedDisplay, saved + 1);
    ASSERT_FALSE(std::filesystem::exists(store.setAsidePath()));
  }
}

TEST(CrashSafetyTest, AFileSecretSurvivesAKillAtAnyPoint) {
  test_support::ScratchFolder scratch("halvern-crash");
  const std::string folder = scratch.path().string();
  FileSecretStore keys(folder + "/keys");
  ASSERT_TRUE(keys.write(base::asBytes("0"), "account"));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    const uint64_t saved = killWhileSaving("secret", folder, random);
    const auto value = keys.read("account");
    ASSERT_TRUE(value && *value);
    const uint64_t stored = std::stoull(std::string((*value)->begin(), (*value)->end()));
    EXPECT_GE(stored, saved);
    EXPECT_LE(stored, saved + 1);
  }
}

}  // namespace
}  // namespace halvern::agent::account

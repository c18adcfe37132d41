#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "agent/access/AccessLogStore.hpp"
#include "agent/access/ConnectionHistoryStore.hpp"
#include "agent/access/detail/JsonLinesFile.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::access {
namespace {

using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::readText;

// Every line of the file is a whole record and the file ends with a line
// feed: nothing torn, nothing mixed.
template <class Decode>
void expectWhole(const std::string& path, Decode decode) {
  const std::string bytes = readText(path);
  if (bytes.empty()) return;  // killed before the first save finished
  EXPECT_EQ(bytes.back(), '\n');
  for (const auto line : detail::JsonLinesFile::lines(bytes)) EXPECT_TRUE(decode(line)) << line;
}

TEST(StoreCrashTest, AKillDuringSavesLeavesAWholeFile) {
  test_support::ScratchFolder dir;
  const auto log = dir.file("access-log.jsonl");
  const auto history = dir.file("connections.jsonl");
  std::mt19937 random(20261227);
  size_t seenRecords = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ChildOptions options;
    options.stdoutTo = ChildOptions::Output::pipe;
    ChildProcess writer({AGENT_ACCESS_STORE_WRITER, log, history}, options);
    ASSERT_TRUE(writer.started()) << writer.error();
    ASSERT_EQ(writer.readLine(std::chrono::seconds(20)), "ready");
    // Random points inside the stream of saves.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 30'000)(random)));
    writer.signal(SIGKILL);
    ASSERT_TRUE(writer.waitFor(std::chrono::seconds(10)));
    expectWhole(log, [](std::string_view l) { return AccessLogStore::decodeRecord(l).has_value(); });
    expectWhole(history, [](std::string_view l) { return ConnectionHistoryStore::decodeEntry(l).has_value(); });
    // What the next start reads back is what the file holds, line for line.
    AccessLogStore reread(log, 1'750'000'000);
    const size_t lines = detail::JsonLinesFile::lines(readText(log)).size();
    EXPECT_EQ(reread.allEntries().size(), std::min(lines, AccessLogStore::maxLines));
    seenRecords = std::max(seenRecords, lines);
  }
  EXPECT_GT(seenRecords, 0u);
}

}  // namespace
}  // namespace halvern::agent::access

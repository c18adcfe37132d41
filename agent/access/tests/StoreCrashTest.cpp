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
// feed: nothing torn, nothing mixed, never emptied. Returns the line count.
template <class Decode>
size_t expectWhole(const std::string& path, Decode decode) {
  const std::string bytes = readText(path);
  EXPECT_FALSE(bytes.empty());
  if (bytes.empty()) return 0;
  EXPECT_EQ(bytes.back(), '\n');
  const auto lines = detail::JsonLinesFile::lines(bytes);
  for (const auto line : lines) EXPECT_TRUE(decode(line)) << line;
  return lines.size();
}

TEST(StoreCrashTest, AKillDuringSavesLeavesAWholeFile) {
  test_support::ScratchFolder dir;
  const auto log = dir.file("access-log.jsonl");
  const auto history = dir.file("connections.jsonl");
  // Both files start with one record, so an empty file is a torn one.
  {
    host_control::AccessLogEntry entry;
    entry.at = 1'750'000'000;
    AccessLogStore seed(log, entry.at);
    seed.append("seed", entry, entry.at);
    host_control::ConnectionEntry connection;
    connection.at = entry.at;
    ConnectionHistoryStore seedHistory(history, entry.at);
    seedHistory.append(connection, entry.at);
  }
  std::mt19937 random(20261227);
  size_t logLines = 1, historyLines = 1;
  for (int round = 0; round < 30; ++round) {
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
    const size_t lines =
        expectWhole(log, [](std::string_view l) { return AccessLogStore::decodeRecord(l).has_value(); });
    const size_t entries =
        expectWhole(history, [](std::string_view l) { return ConnectionHistoryStore::decodeEntry(l).has_value(); });
    // Each run starts from what the last one left, so nothing saved is lost.
    EXPECT_GE(lines, std::min(logLines, AccessLogStore::maxLines));
    EXPECT_GE(entries, std::min(historyLines, ConnectionHistoryStore::maxLines));
    logLines = lines;
    historyLines = entries;
    // What the next start reads back is what the file holds, line for line.
    AccessLogStore reread(log, 1'750'000'000);
    EXPECT_EQ(reread.allEntries().size(), std::min(lines, AccessLogStore::maxLines));
  }
}

}  // namespace
}  // namespace halvern::agent::access

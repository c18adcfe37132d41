/*
 * Runs ConnectionHistoryStore against real files in a scratch folder, and once with no file at
 * all. Entries come in through append or from a prepared file that the constructor loads, and
 * ended then stamps one of them with its end time. The checks read either recent, which lists the
 * newest entry first, or the raw bytes on disk. Every time passed in is a fixed value, mostly an
 * offset from kNow, so no result depends on the real clock.
 */
#include "agent/access/ConnectionHistoryStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::access {
namespace {

using host_control::ConnectionEntry;
using host_control::Date;
using Outcome = ConnectionEntry::Outcome;
using test_support::readText;
using test_support::ScratchFolder;

constexpr Date kNow = 1'750'000'000;

ConnectionEntry entry(Outcome outcome, Date at = kNow) {
  ConnectionEntry e;
  e.at = at;
  e.outcome = outcome;
  return e;
}

TEST(ConnectionHistoryStoreTest, WritesTheEntryItselfPerLine) {
  ScratchFolder dir;
  const auto path = dir.file(std::string(ConnectionHistoryStore::fileName));
  ConnectionHistoryStore store(path, kNow);
  auto e = entry(Outcome::connected);
  e.device = host_control::DeviceInfo{host_control::DeviceInfo::Kind::browser, host_control::DeviceInfo::Platform::mac,
                                      host_control::DeviceInfo::Browser::safari};
  store.append(e, kNow);
  // The half second is lost when the time is written: 15:06:40 plus 61.5 s is stored as 15:07:41,
  // so the store reloaded below returns kNow + 61.
  store.ended(kNow + 61.5);
  EXPECT_EQ(readText(path),
            "{\"at\":\"2025-06-15T15:06:40Z\",\"device\":{\"browser\":\"safari\",\"kind\":\"browser\","
            "\"platform\":\"mac\"},\"endedAt\":\"2025-06-15T15:07:41Z\",\"kind\":\"app\",\"outcome\":\"connected\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".connections.jsonl.tmp")));
  ConnectionHistoryStore again(path, kNow);
  ASSERT_EQ(again.recent(5).size(), 1u);
  EXPECT_EQ(again.recent(5)[0].endedAt, kNow + 61);
  EXPECT_EQ(again.recent(5)[0].device, e.device);
}

TEST(ConnectionHistoryStoreTest, LoadingKeepsTheNewestTwoHundred) {
  ScratchFolder dir;
  const auto path = dir.file("connections.jsonl");
  std::string bytes;
  for (int i = 0; i < 250; ++i) bytes += *ConnectionHistoryStore::encodeEntry(entry(Outcome::refused, kNow + i)) + "\n";
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the store loads them. The broken last line must not take up a place: counted among the
  // 200, it would push out the entry at kNow + 50.
  std::ofstream(path) << bytes << "not json\n";
  ConnectionHistoryStore store(path, kNow + 250);
  const auto recent = store.recent(500);
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front().at, kNow + 249);
  EXPECT_EQ(recent.back().at, kNow + 50);
  EXPECT_EQ(store.recent(20).size(), 20u);
}

TEST(ConnectionHistoryStoreTest, EndedStampsTheNewestOpenConnection) {
  ScratchFolder dir;
  const auto path = dir.file("connections.jsonl");
  ConnectionHistoryStore store(path, kNow);
  store.append(entry(Outcome::connected, kNow), kNow);
  store.append(entry(Outcome::refused, kNow + 1), kNow + 1);
  // The refused entry is newer but was never connected, so the stamp passes over it and lands on
  // the older one, which recent lists second.
  store.ended(kNow + 5);
  auto recent = store.recent(20);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_FALSE(recent[0].endedAt);
  EXPECT_EQ(recent[1].endedAt, kNow + 5);

  // Every connection has ended: nothing changes and nothing is written.
  std::ofstream(path) << "sentinel\n";
  // A save would replace the sentinel with the two records, so finding it intact shows that the
  // file was left alone.
  store.ended(kNow + 9);
  EXPECT_EQ(readText(path), "sentinel\n");
  EXPECT_EQ(store.recent(20)[1].endedAt, kNow + 5);
}

TEST(ConnectionHistoryStoreTest, AFileOfThePreviousVersionReadsBack) {
  ScratchFolder dir;
  const auto path = dir.file("connections.jsonl");
  const std::string before =
      "{\"at\":\"2025-06-01T08:00:00Z\",\"kind\":\"browser\",\"outcome\":\"previewed\"}\n"
      "{\"at\":\"2025-06-02T08:00:00Z\",\"device\":{\"kind\":\"app\",\"platform\":\"iphone\"},"
      "\"kind\":\"app\",\"outcome\":\"connected\"}\n";
  std::ofstream(path) << before;
  ConnectionHistoryStore store(path, kNow);
  const auto recent = store.recent(20);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].device->platform, host_control::DeviceInfo::Platform::iphone);
  EXPECT_EQ(recent[1].outcome, Outcome::previewed);
  EXPECT_EQ(recent[1].kind, host_control::ViewerKind::browser);
  // A loaded connected entry without endedAt still counts as open, so a later run of the store can
  // end it. The previewed entry must come back byte for byte.
  store.ended(kNow);
  // Rewritten as it was, the end stamped in key order.
  EXPECT_EQ(readText(path),
            "{\"at\":\"2025-06-01T08:00:00Z\",\"kind\":\"browser\",\"outcome\":\"previewed\"}\n"
            "{\"at\":\"2025-06-02T08:00:00Z\",\"device\":{\"kind\":\"app\",\"platform\":\"iphone\"},"
            "\"endedAt\":\"2025-06-15T15:06:40Z\",\"kind\":\"app\",\"outcome\":\"connected\"}\n");
}

TEST(ConnectionHistoryStoreTest, MemoryOnlyStoreWorksInMemory) {
  ConnectionHistoryStore store(std::nullopt, kNow);
  for (int i = 0; i < 5; ++i) store.append(entry(Outcome::approved, kNow + i), kNow + i);
  // At kNow + 5 this entry is maxAge + 6 s old, so append does not keep it, although it was the
  // last one added.
  store.append(entry(Outcome::connected, kNow - ConnectionHistoryStore::maxAge - 1), kNow + 5);
  const auto recent = store.recent(20);
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0].at, kNow + 4);
}

}  // namespace
}  // namespace halvern::agent::access

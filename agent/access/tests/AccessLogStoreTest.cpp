/*
 * Exercises the access log store through its public calls and through the bytes it leaves on disk,
 * plus the date helpers it shares. Tests write a file by hand or let the store write one, then
 * compare the text, the line count or what a second store reads back. Time is passed in as a fixed
 * value, so ages and dates come out the same on every run. Each test with files uses its own
 * scratch folder.
 */
#include "agent/access/AccessLogStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/access/detail/IsoDate.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::access {
namespace {

using host_control::AccessLogEntry;
using host_control::Date;
using test_support::readText;
using test_support::ScratchFolder;

constexpr Date kNow = 1'750'000'000;  // 2025-06-15T15:06:40Z

// A minimal record; tests set further fields only where they matter. The email doubles as the
// label by which a record is recognised later.
AccessLogEntry guest(const std::string& email, Date at = kNow) {
  AccessLogEntry e;
  e.at = at;
  e.email = email;
  e.deviceName = "Phone";
  e.decision = AccessLogEntry::Decision::view;
  return e;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Counts line feeds, so a last line without one is not counted.
size_t lineCount(const std::string& path) {
  const auto text = readText(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(AccessLogStoreTest, WritesOneSortedLinePerRecordWithIsoDates) {
  ScratchFolder dir;
  const auto path = dir.file("sub/access-log.jsonl");
  AccessLogStore store(path, kNow);
  // The 0.75 must vanish both in the text and when the record is read back.
  auto e = guest("a@example.org", kNow + 0.75);  // a fraction is cut off
  e.started = kNow + 2;
  e.account = "acct/1";
  store.append("r1", e, kNow);
  // The exact text pins the sorted keys, the escaped slash and that unset fields, such as the end
  // date, are left out.
  EXPECT_EQ(readText(path),
            "{\"entry\":{\"account\":\"acct\\/1\",\"at\":\"2025-06-15T15:06:40Z\",\"decision\":\"view\","
            "\"deviceName\":\"Phone\",\"email\":\"a@example.org\",\"kind\":\"app\","
            "\"started\":\"2025-06-15T15:06:42Z\"},\"id\":\"r1\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask includes the special bits as well, so a stray setuid or sticky bit would also fail
  // the test.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.file("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/.access-log.jsonl.tmp")));

  // A second store on the same path sees only what reached the disk.
  AccessLogStore again(path, kNow);
  ASSERT_EQ(again.allEntries().size(), 1u);
  EXPECT_EQ(again.allEntries()[0].at, kNow);  // whole seconds back
  EXPECT_EQ(again.allEntries()[0].account, "acct/1");
}

TEST(AccessLogStoreTest, LoadingSkipsDamagedLinesAndKeepsOrder) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  // Encoded records carry no line feed of their own; the test adds them where it wants them.
  const auto one = *AccessLogStore::encodeRecord({"a", guest("1")});
  const auto two = *AccessLogStore::encodeRecord({"b", guest("2")});
  // A record, an empty line, garbage, a foreign date form, a record without its final line feed.
  writeFile(path, one + "\n\ngarbage\n" +
                      "{\"entry\":{\"at\":1750000000,\"decision\":\"view\",\"deviceName\":\"\",\"email\":\"x\","
                      "\"kind\":\"app\"},\"id\":\"c\"}\n" +
                      two);
  AccessLogStore store(path, kNow);
  const auto all = store.allEntries();
  // Only the two good records survive, the second one although its line is unfinished. The foreign
  // line is well-formed JSON, but its date is a number instead of text.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].email, "1");
  EXPECT_EQ(all[1].email, "2");
}

TEST(AccessLogStoreTest, PrunesByAgeAndCountKeepingTheNewest) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  std::string bytes;
  // All 600 share one date, so only the count limit can remove any: records 0 to 99 go and 100
  // becomes the first.
  for (int i = 0; i < 600; ++i) bytes += *AccessLogStore::encodeRecord({std::to_string(i), guest(std::to_string(i))}) + "\n";
  writeFile(path, bytes);
  AccessLogStore store(path, kNow);
  auto all = store.allEntries();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().email, "100");
  EXPECT_EQ(all.back().email, "599");
  EXPECT_EQ(lineCount(path), 600u);  // not rewritten by loading
  // The 501st record pushes out "100", and this first save brings the file down to the 500 kept in
  // memory.
  store.append("new", guest("new"), kNow);
  EXPECT_EQ(lineCount(path), 500u);
  EXPECT_EQ(store.allEntries().front().email, "101");

  // Exactly 90 days old stays; one second more goes.
  AccessLogStore memory(std::nullopt, kNow);
  memory.append("old", guest("edge", kNow - AccessLogStore::maxAge), kNow);
  memory.append("older", guest("gone", kNow - AccessLogStore::maxAge - 1), kNow);
  ASSERT_EQ(memory.allEntries().size(), 1u);
  EXPECT_EQ(memory.allEntries()[0].email, "edge");
}

TEST(AccessLogStoreTest, RecentSkipsOwnerRecordsAndUpdateTakesTheNewest) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  AccessLogStore store(path, kNow);
  auto owner = guest("owner");
  owner.role = AccessLogEntry::Role::owner;
  store.append("a", guest("A"), kNow);
  store.append("o", owner, kNow);
  store.append("b", guest("B"), kNow);
  store.append("c", guest("C"), kNow);
  store.append("d", guest("D"), kNow);
  // Four guests and one owner are stored; the newest three guests are D, C and B, in that order.
  const auto recent = store.recent(3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].email, "D");
  EXPECT_EQ(recent[2].email, "B");
  EXPECT_TRUE(store.recent(0).empty());
  // Asking for more than there is gives what there is, still without the owner's record.
  EXPECT_EQ(store.recent(50).size(), 4u);

  // Id "b" now exists twice, at positions 2 and 5. The update must reach position 5 only, so
  // position 2 keeps no end date.
  store.append("b", guest("B2"), kNow);
  store.update("b", [](AccessLogEntry& e) { e.ended = kNow + 9; });
  const auto all = store.allEntries();
  EXPECT_FALSE(all[2].ended);
  EXPECT_EQ(all[5].ended, kNow + 9);

  // An unknown id writes nothing: a file changed behind the store stays.
  writeFile(path, "sentinel\n");
  store.update("zz", [](AccessLogEntry& e) { e.email = "changed"; });
  EXPECT_EQ(readText(path), "sentinel\n");
  // A found record is rewritten even when the change alters nothing.
  store.update("a", [](AccessLogEntry&) {});
  // The whole file comes from memory again: the sentinel is gone and all six records are back.
  EXPECT_EQ(lineCount(path), 6u);
}

TEST(AccessLogStoreTest, MemoryOnlyStoreNeverTouchesTheDisk) {
  ScratchFolder dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // where a relative write would land
  {
    AccessLogStore store(std::nullopt, kNow);
    store.append("a", guest("A"), kNow);
    store.update("a", [](AccessLogEntry& e) { e.started = kNow; });
    EXPECT_EQ(store.recent(5).size(), 1u);
    EXPECT_EQ(store.allEntries()[0].started, kNow);
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AccessLogStoreTest, SaveReplacesAStaleTemporaryFileAndNeverFollowsALink) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  const auto victim = dir.file("victim");
  writeFile(victim, "keep");
  // The link sits exactly where the save puts its temporary file. Opening it through the link
  // would overwrite the victim's "keep".
  std::filesystem::create_symlink(victim, dir.file(".access-log.jsonl.tmp"));
  AccessLogStore store(path, kNow);
  store.append("a", guest("A"), kNow);
  EXPECT_EQ(readText(victim), "keep");
  EXPECT_EQ(lineCount(path), 1u);
  // symlink_status looks at the name itself, so a leftover link is noticed whatever it points to.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(".access-log.jsonl.tmp"))));
}

TEST(AccessLogStoreTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  // The temporary file can still be written beside the folder, so the save gets as far as the
  // rename before it fails.
  std::filesystem::create_directory(path);  // rename cannot replace a folder
  AccessLogStore store(path, kNow);
  store.append("a", guest("A"), kNow);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".access-log.jsonl.tmp")));
  EXPECT_EQ(store.allEntries().size(), 1u);  // memory stays authoritative
}

TEST(AccessLogStoreTest, AFileOfThePreviousVersionReadsBack) {
  // As the previous version wrote it: sorted keys, whole-second dates, "/" escaped.
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  writeFile(path,
            "{\"entry\":{\"at\":\"2025-06-01T08:00:00Z\",\"decision\":\"control\",\"deviceName\":\"Mac\","
            "\"email\":\"g@example.org\",\"endReason\":\"notConnected\",\"ended\":\"2025-06-01T08:01:00Z\","
            "\"kind\":\"browser\"},\"id\":\"r\\/1\"}\n"
            "{\"entry\":{\"account\":\"u1\",\"at\":\"2025-06-02T08:00:00Z\",\"decision\":\"control\","
            "\"deviceName\":\"\",\"email\":\"me@example.org\",\"kind\":\"app\",\"role\":\"owner\","
            "\"started\":\"2025-06-02T08:00:00Z\"},\"id\":\"owner-0F4E8A7C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\"}\n");
  // Kept as the reference for the byte comparison after the rewrite.
  const std::string before = readText(path);
  AccessLogStore store(path, kNow);
  const auto all = store.allEntries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].endReason, AccessLogEntry::EndReason::notConnected);
  EXPECT_EQ(all[0].kind, host_control::ViewerKind::browser);
  EXPECT_EQ(all[1].role, AccessLogEntry::Role::owner);
  // Rewriting what was read gives the same bytes back.
  store.update("r/1", [](AccessLogEntry&) {});
  EXPECT_EQ(readText(path), before);
}

// Besides other notations, the table holds dates of the right shape that no calendar has, such as
// 30 February and month 13.
TEST(IsoDateTest, ReadsOnlyTheWholeSecondUtcForm) {
  struct Case {
    const char* text;
    std::optional<Date> date;
  };
  const Case cases[] = {
      {"2025-06-15T15:06:40Z", kNow},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-06-15T15:06:40.5Z", std::nullopt},
      {"2025-06-15T15:06:40+00:00", std::nullopt},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-06-15 15:06:40Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing text in the output, as all cases share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::parseIsoDate(c.text), c.date);
  }
  // Formatting cuts the fraction instead of rounding, so 40.999 seconds stays at 40.
  EXPECT_EQ(detail::isoDate(kNow + 0.999), "2025-06-15T15:06:40Z");
}

}  // namespace
}  // namespace halvern::agent::access

namespace halvern::agent::access {
namespace {

TEST(AccessLogStoreTest, OverlappingSavesEndWithTheNewestSnapshot) {
  ScratchFolder dir;
  const auto path = dir.file("access-log.jsonl");
  AccessLogStore store(path, kNow);
  std::vector<std::thread> threads;
  // Four threads with 40 appends each give 160 records with distinct ids, below the count limit,
  // so pruning cannot hide a lost one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) store.append(std::to_string(t) + "-" + std::to_string(i), guest("x"), kNow);
    });
  }
  for (auto& t : threads) t.join();
  AccessLogStore reread(path, kNow);
  EXPECT_EQ(reread.allEntries().size(), 160u);
  // The order in which the threads interleave is not fixed, so the file is compared with the
  // store's memory. An older snapshot written last would differ from it.
  EXPECT_EQ(reread.allEntries(), store.allEntries());
}

}  // namespace
}  // namespace halvern::agent::access

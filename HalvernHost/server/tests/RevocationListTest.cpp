/*
 * Checks how long a revocation stays in force and how the list stays bounded. Time is passed in by
 * the caller as microseconds, so the tests move the clock by adding to kT instead of waiting.
 * Entries leave on a later insertion, either because they expired or because the list is full.
 */
#include "HalvernHost/server/RevocationList.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halvern::halvern_host::server {
namespace {

constexpr int64_t kT = 1'800'000'000'000'000;  // µs since 1970

TEST(RevocationListTest, EntriesCountForOneHundredAndEightySeconds) {
  RevocationList list;
  list.insert(Revocation::account("a"), kT);
  const TicketOrigin origin{"a", "s"};
  EXPECT_TRUE(list.revokes(origin, kT));
  // 179,900,000 µs is 179.9 s, still in force. At exactly 180 s the entry no longer counts, so the
  // end is exclusive.
  EXPECT_TRUE(list.revokes(origin, kT + 179'900'000));
  EXPECT_FALSE(list.revokes(origin, kT + 180'000'000));
  EXPECT_FALSE(list.revokes({"b", "s"}, kT));
  // The expired entry is dropped on the next insertion.
  list.insert(Revocation::sessions({"x"}), kT + 180'000'000);
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].revocation, Revocation::sessions({"x"}));
}

TEST(RevocationListTest, AFullListDropsItsOldest) {
  RevocationList list;
  for (int i = 0; i < 256; ++i) list.insert(Revocation::account("a" + std::to_string(i)), kT + i);
  ASSERT_EQ(list.entries.size(), 256u);
  // Only 300 µs have passed since the first entry, so none has expired and the limit of 256 is
  // what pushes out a0.
  list.insert(Revocation::account("new"), kT + 300);
  ASSERT_EQ(list.entries.size(), 256u);
  EXPECT_EQ(list.entries.front().revocation, Revocation::account("a1"));
  EXPECT_EQ(list.entries.back().revocation, Revocation::account("new"));
  EXPECT_FALSE(list.revokes({"a0", std::nullopt}, kT + 300));
}

// The expiry saturates at the end of the clock instead of wrapping into
// the past.
TEST(RevocationListTest, InsertAtTheEndOfTheClock) {
  RevocationList list;
  // Adding 180,000,000 µs to a time 10 µs before the maximum would overflow int64_t, which is
  // undefined behaviour for signed integers.
  const int64_t late = std::numeric_limits<int64_t>::max() - 10;
  list.insert(Revocation::account("a"), late);
  EXPECT_EQ(list.entries[0].until, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(list.revokes({"a", std::nullopt}, late));
}

}  // namespace
}  // namespace halvern::halvern_host::server

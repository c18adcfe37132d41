/*
 * Checks that lookups in a RetransmitBuffer succeed only while a datagram's bytes, its slot and
 * its frame record are all still intact. Each test announces a frame with beginFrame (sequence,
 * fragment count, time), appends its fragments in index order, then asks slot() for one by
 * sequence, index, current time and age limit. A slot that is found leads on to bytes() or
 * slotAt(). Tiny capacities make one resource run out at a time.
 */
#include "media-transport/RetransmitBuffer.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using base::Bytes;

Bytes datagram(size_t size, uint8_t fill) { return Bytes(size, fill); }

TEST(RetransmitBufferTest, StoresAndFindsFragments) {
  // The arguments are arena bytes, datagram slots and frame records, in that order.
  RetransmitBuffer b(1000, 16, 4);
  b.beginFrame(7, 3, 100);
  b.append(datagram(10, 1));
  b.append(datagram(20, 2));
  b.append(datagram(30, 3));
  struct Case {
    const char* name;
    uint32_t seq;
    int64_t fragment;
    uint64_t now;
    bool found;
  };
  const Case cases[] = {
      {"first", 7, 0, 100, true},
      {"last", 7, 2, 100, true},
      {"beyond the frame", 7, 3, 100, false},
      {"negative", 7, -1, 100, false},
      {"another frame", 8, 0, 100, false},
      {"at the age limit", 7, 1, 600, true},
      {"older than the limit", 7, 1, 601, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Age counts from the frame's begin time of 100: at 600 it is exactly the limit of 500 and
    // passes, at 601 it fails.
    const auto slot = b.slot(c.seq, c.fragment, c.now, 500);
    EXPECT_EQ(slot.has_value(), c.found);
    if (slot) {
      const auto bytes = b.bytes(*slot);
      EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), datagram(static_cast<size_t>(10 * (c.fragment + 1)), static_cast<uint8_t>(c.fragment + 1)));
    }
  }
}

TEST(RetransmitBufferTest, DatagramNeverStraddlesTheArenaEnd) {
  RetransmitBuffer b(100, 16, 4);
  b.beginFrame(1, 2, 0);
  b.append(datagram(70, 1));
  b.append(datagram(40, 2));  // would run past 100: goes to the next lap
  EXPECT_EQ(b.writePosition(), 140u);  // 70 + 30 skipped + 40
  const auto second = b.slot(1, 1, 0, 1000);
  ASSERT_TRUE(second);
  // Positions keep counting across laps, so 100 is offset 0 of the second lap, and the 40 bytes
  // there overlap the first datagram's 0 to 69.
  EXPECT_EQ(b.slotAt(*second).position, 100u);
  EXPECT_EQ(Bytes(b.bytes(*second).begin(), b.bytes(*second).end()), datagram(40, 2));
  // The first datagram's bytes were overwritten by the second lap.
  EXPECT_FALSE(b.slot(1, 0, 0, 1000));
}

TEST(RetransmitBufferTest, ReusedSlotsAndRecordsFailLookups) {
  // Slots: after more than the slot count of further datagrams.
  RetransmitBuffer slots(1 << 20, 8, 128);
  slots.beginFrame(1, 1, 0);
  slots.append(datagram(10, 1));
  slots.beginFrame(2, 8, 0);
  for (int i = 0; i < 7; ++i) slots.append(datagram(10, 2));
  EXPECT_TRUE(slots.slot(1, 0, 0, 1000));  // exactly 8 slots written
  slots.append(datagram(10, 2));
  EXPECT_FALSE(slots.slot(1, 0, 0, 1000));  // its slot was reused
  EXPECT_TRUE(slots.frame(1));              // while the record is still valid

  // Frame records: after the record count of further frames.
  RetransmitBuffer records(1 << 20, 8192, 4);
  records.beginFrame(1, 1, 0);
  records.append(datagram(10, 1));
  // Frame 5 is the fifth in four records, so it displaces frame 1. Slots and arena are ample,
  // leaving the record as the sole reason for the miss.
  for (uint32_t seq = 2; seq <= 5; ++seq) {
    records.beginFrame(seq, 1, 0);
    records.append(datagram(10, 1));
  }
  EXPECT_FALSE(records.slot(1, 0, 0, 1000));
  EXPECT_TRUE(records.slot(5, 0, 0, 1000));
}

TEST(RetransmitBufferTest, OversizedOrEmptyDatagramTakesANumberButNoBytes) {
  RetransmitBuffer b(50, 16, 4);
  b.beginFrame(3, 3, 0);
  b.append(datagram(60, 1));  // longer than the arena
  b.append(Bytes{});
  b.append(datagram(5, 3));
  EXPECT_FALSE(b.slot(3, 0, 0, 1000));
  EXPECT_FALSE(b.slot(3, 1, 0, 1000));
  const auto third = b.slot(3, 2, 0, 1000);
  ASSERT_TRUE(third);
  // The two refused datagrams used up indexes 0 and 1, so later fragments keep their true numbers.
  EXPECT_EQ(b.slotAt(*third).fragment, 2);
  EXPECT_EQ(b.writePosition(), 5u);

  // With no arena, even a single byte is too long, and the lookup must simply come back empty.
  RetransmitBuffer none(0, 4, 4);
  none.beginFrame(1, 1, 0);
  none.append(datagram(1, 1));
  EXPECT_FALSE(none.slot(1, 0, 0, 1000));
}

}  // namespace
}  // namespace halvern::media_transport

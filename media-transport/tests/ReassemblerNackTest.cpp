#include <gtest/gtest.h>

#include "media-transport/Reassembler.hpp"
#include "media-transport/tests/ReassemblyRig.hpp"

namespace halvern::media_transport {
namespace {

using testing::fragment;
using testing::frameBytes;
using testing::packetize;
using viewer_protocol::Datagram;
using viewer_protocol::NackEntry;
using viewer_protocol::VideoFlags;

// A reassembler that delivered key frame 8 and holds frame 9's fragments
// except the listed ones; the clock is past the tail wait.
struct NackRig {
  Reassembler r{32};
  uint64_t now = 1'000'000;
  std::vector<Datagram> nine;

  explicit NackRig(std::vector<int> missing, int64_t fragments = 24, int64_t group = 0, int64_t repairs = 0,
                   VideoFlags flags = {}) {
    for (const auto& d : packetize(frameBytes(8, 100), 8, VideoFlags::keyframe)) (void)r.receive(d, now);
    const int64_t payload = repairs > 1 ? 98 : 100;
    nine = packetize(frameBytes(9, payload * fragments), 9, flags, group, repairs);
    for (const auto& d : nine) {
      if (testing::isVideo(d) &&
          std::find(missing.begin(), missing.end(), testing::video(d).header.fragmentIndex) != missing.end()) {
        continue;
      }
      (void)r.receive(d, now);
    }
    now += 25'000;
  }
};

TEST(ReassemblerNackTest, EntriesCoverHolesInBitmaps) {
  struct Case {
    const char* name;
    std::vector<int> missing;
    std::vector<NackEntry> entries;
  };
  const Case cases[] = {
      {"two runs", {3, 4, 6, 20, 21}, {{9, 3, 0b101}, {9, 20, 0b1}}},
      // 16 places after the first still fits (bit 15); 17 starts anew.
      {"16 after the first", {2, 18}, {{9, 2, 0x8000}}},
      {"17 after the first", {2, 19}, {{9, 2, 0}, {9, 19, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NackRig rig(c.missing);
    const auto nack = rig.r.makeNack(rig.now);
    ASSERT_TRUE(nack);
    EXPECT_EQ(nack->entries, c.entries);
    EXPECT_EQ(rig.r.statistics().nacksSent, 1);
  }
}

TEST(ReassemblerNackTest, HolesTheRepairsWillFillAreNotRequested) {
  // Group of 8 with its XOR repair: the single hole is rebuilt at once, so
  // nothing is asked.
  NackRig one({5}, 8, 8, 1);
  EXPECT_FALSE(one.r.makeNack(one.now));
  // Two holes and only the XOR repair: the lower one is asked for.
  NackRig two({2, 5}, 8, 8, 1);
  const auto nack = two.r.makeNack(two.now);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->entries, (std::vector<NackEntry>{{9, 2, 0}}));
}

TEST(ReassemblerNackTest, UndecodableFramesAreNotRequested) {
  Reassembler r(32);
  auto ds = packetize(frameBytes(1, 400), 1, VideoFlags{});
  (void)r.receive(ds[0], 1'000'000);
  EXPECT_FALSE(r.makeNack(1'100'000));
  // A key frame in the same state is.
  auto key = packetize(frameBytes(2, 400), 2, VideoFlags::keyframe);
  (void)r.receive(key[0], 1'100'000);
  (void)r.receive(key[2], 1'100'000);
  const auto nack = r.makeNack(1'200'000);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->entries, (std::vector<NackEntry>{{2, 1, 0b10}}));
}

TEST(ReassemblerNackTest, NewestFrameTailWaitsForClosedGroups) {
  // Group 0 = fragments 0 ... 6, group 1 = 7 ... 13; 0 ... 5 and 7 are in.
  Reassembler r(32);
  uint64_t now = 1'000'000;
  for (const auto& d : packetize(frameBytes(1, 100), 1, VideoFlags::keyframe)) (void)r.receive(d, now);
  const auto ds = packetize(frameBytes(2, 100 * 21), 2, VideoFlags::keyframe, 7, 1);
  for (int i : {0, 1, 2, 3, 4, 5, 7}) (void)r.receive(fragment(ds, i), now);
  EXPECT_FALSE(r.makeNack(now + 1'000));

  struct Case {
    const char* name;
    std::optional<Datagram> extra;
    uint64_t at;
    uint16_t following;  // holes above 6 asked in the same entry
  };
  const Case cases[] = {
      // Every hole of the frame, 8 ... 20.
      {"tail wait over", std::nullopt, now + 20'000, 0x3FFE},
      // Below fragment 7, the highest of a closed group.
      {"fragment of group 2 closes group 1", fragment(ds, 14), now + 1'000, 0},
      // Through group 1, whose XOR repair will rebuild hole 13.
      {"repair of group 1", testing::repair(ds, 1, 0), now + 1'000, 0x3E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler copy = r;
    if (c.extra) (void)copy.receive(*c.extra, c.at);
    const auto nack = copy.makeNack(c.at);
    ASSERT_TRUE(nack);
    EXPECT_EQ(nack->entries.front(), (NackEntry{2, 6, c.following}));
  }
}

TEST(ReassemblerNackTest, RoundsRepeatAfterTheRetransmitWait) {
  NackRig rig({3, 10});
  const uint64_t t = rig.now;
  ASSERT_TRUE(rig.r.makeNack(t));
  // Within the wait only new holes above what was asked count: none.
  EXPECT_FALSE(rig.r.makeNack(t + 10'000));
  // After it, a full round asks for every hole again.
  const auto again = rig.r.makeNack(t + 20'000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, (std::vector<NackEntry>{{9, 3, 1u << 6}}));
  EXPECT_EQ(rig.r.statistics().nacksSent, 2);
  // Past the round window (100 ms from the first datagram) no new round.
  EXPECT_FALSE(rig.r.makeNack(t + 120'000));
}

TEST(ReassemblerNackTest, PlaceholdersAreAskedAsWholeFrames) {
  Reassembler r(32);
  for (const auto& d : packetize(frameBytes(1, 100), 1, VideoFlags::keyframe)) (void)r.receive(d, 1'000'000);
  for (const auto& d : packetize(frameBytes(4, 100), 4, VideoFlags{})) (void)r.receive(d, 1'000'000);
  const auto nack = r.makeNack(1'000'000);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->entries, (std::vector<NackEntry>{{2, NackEntry::wholeFrame, 0}, {3, NackEntry::wholeFrame, 0}}));
  EXPECT_FALSE(r.makeNack(1'010'000));
  EXPECT_TRUE(r.makeNack(1'020'000));
}

TEST(ReassemblerNackTest, AtMostSixtyFourEntriesOldestFirst) {
  // Frames 2 ... 4 each miss every 17th of 510 fragments: 30 holes that
  // need one entry each.
  Reassembler r(32);
  uint64_t now = 1'000'000;
  for (const auto& d : packetize(frameBytes(1, 100), 1, VideoFlags::keyframe)) (void)r.receive(d, now);
  for (uint32_t seq = 2; seq <= 4; ++seq) {
    const auto ds = packetize(frameBytes(seq, 100 * 17 * 30), seq, VideoFlags{});
    for (const auto& d : ds) {
      if (testing::video(d).header.fragmentIndex % 17 != 0) (void)r.receive(d, now);
    }
  }
  (void)r.receive(packetize(frameBytes(5, 100), 5, VideoFlags{})[0], now);
  now += 30'000;
  const auto first = r.makeNack(now);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->entries.size(), 64u);
  EXPECT_EQ(first->entries[29], (NackEntry{2, 17 * 29, 0}));
  EXPECT_EQ(first->entries[30], (NackEntry{3, 0, 0}));
  EXPECT_EQ(first->entries[63], (NackEntry{4, 17 * 3, 0}));
  // The next call carries on where the list was cut.
  const auto second = r.makeNack(now + 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entries.front(), (NackEntry{4, 17 * 4, 0}));
  EXPECT_EQ(second->entries.size(), 26u);
  EXPECT_EQ(r.statistics().nacksSent, 2);
}

}  // namespace
}  // namespace halvern::media_transport

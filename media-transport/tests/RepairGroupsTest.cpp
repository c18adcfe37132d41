/*
 * Tests how lost fragments are restored from XOR and Reed-Solomon repairs, at two levels. Some
 * tests send packetized datagrams through a whole Reassembler and look at the frame that comes
 * out; the others fill a PendingFrame by hand and call the detail functions on it. There addRepair
 * files a repair under its group and returns the group's index, and tryRepair takes that index and
 * fills the holes once enough matching repairs are held. The index comes in an optional, so 0 is a
 * success and an empty result is a refusal.
 */
#include "media-transport/detail/RepairGroups.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "media-transport/Reassembler.hpp"
#include "media-transport/tests/ReassemblyRig.hpp"

namespace halvern::media_transport {
namespace {

using testing::fec;
using testing::frameBytes;
using testing::isVideo;
using testing::packetize;
using testing::video;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

// Sends a key frame through a fresh reassembler, leaving out the listed
// fragments and repairs, and returns the one frame delivered, if any.
struct Drop {
  std::set<int> fragments;
  // Repair index 0 is the XOR repair; the Reed-Solomon ones count from 1.
  std::set<std::pair<int, int>> repairs;  // (group, repair index)
};

// Feeds the datagrams in send order, all at the same time stamp. The recovered count is written
// even when no frame comes out, so a caller can check it for failed deliveries too.
std::optional<ReassembledFrame> deliver(const std::vector<Datagram>& ds, const Drop& drop, int64_t* recovered) {
  Reassembler r(32);
  std::optional<ReassembledFrame> out;
  for (const Datagram& d : ds) {
    // Fragments are matched by their index in the frame, repairs by group and index within the
    // group.
    if (isVideo(d) ? drop.fragments.count(video(d).header.fragmentIndex) != 0
                   : drop.repairs.count({fec(d).header.fecGroup, fec(d).header.repairIndex}) != 0) {
      continue;
    }
    for (const auto& e : r.receive(d, 1'000'000)) {
      if (e.frame()) out = *e.frame();
    }
  }
  *recovered = r.statistics().fragmentsRecovered;
  return out;
}

TEST(RepairGroupsTest, RebuildsLostFragmentsFromRepairs) {
  struct Case {
    const char* name;
    int64_t group;
    int64_t repairs;  // per group, XOR included
    int64_t bytes;
    Drop drop;
    bool delivered;
    int64_t recovered;
  };
  // 100-byte fragments with XOR only, 98-byte fragments with Reed-Solomon.
  const Case cases[] = {
      {"xor alone rebuilds one hole", 4, 1, 390, {{2}, {}}, true, 1},
      {"xor rebuilds a short last fragment", 4, 1, 390, {{3}, {}}, true, 1},
      {"two holes from xor and rs 1", 8, 2, 784, {{1, 6}, {}}, true, 2},
      {"short last fragment comes out at lastLength", 8, 2, 750, {{1, 7}, {}}, true, 2},
      {"xor lost, rs 1 and 2 rebuild two", 8, 3, 784, {{0, 5}, {{0, 0}}}, true, 2},
      {"three holes from three repairs", 8, 3, 784, {{2, 3, 4}, {}}, true, 3},
      {"three holes, xor only: nothing", 8, 1, 784, {{2, 3, 4}, {}}, false, 0},
      {"two groups, each repairs its own", 4, 2, 784, {{1, 5}, {}}, true, 2},
      {"second group lost its repairs", 4, 2, 784, {{1, 5}, {{1, 0}, {1, 1}}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = frameBytes(9, c.bytes);
    const auto ds = packetize(frame, 9, VideoFlags::keyframe, c.group, c.repairs);
    // Starting at -1 keeps a count that was never written from passing as 0.
    int64_t recovered = -1;
    const auto got = deliver(ds, c.drop, &recovered);
    ASSERT_EQ(got.has_value(), c.delivered);
    if (got) {
      EXPECT_EQ(got->data, frame);
      EXPECT_EQ(got->recoveredFragments, c.recovered);
    }
    EXPECT_EQ(recovered, c.recovered);
  }
}

// A record filled from a packetized frame, without the dropped fragments.
detail::PendingFrame recordOf(const std::vector<Datagram>& ds, const std::set<int>& dropped) {
  detail::PendingFrame f;
  // The first datagram must be a video one, since video() throws on a repair; the packetizer sends
  // a group's fragments ahead of its repairs.
  const int64_t n = video(ds.front()).header.fragmentCount;
  f.fragmentCount = n;
  f.fragments.assign(static_cast<size_t>(n), std::nullopt);
  f.groups.assign(static_cast<size_t>(n), 0);
  // A slot of -1 means that the fragment belongs to no group yet.
  f.groupSlot.assign(static_cast<size_t>(n), -1);
  f.groupScanBudget = 2 * n;
  for (const Datagram& d : ds) {
    if (!isVideo(d) || dropped.count(video(d).header.fragmentIndex)) continue;
    // Dropped fragments stay nullopt, and received counts just the filled ones, so the two agree
    // as they must for completeness checks.
    f.fragments[video(d).header.fragmentIndex] = video(d).payload;
    ++f.received;
  }
  return f;
}

// 98 * 12 bytes give twelve fragments in two groups of six. One repair of group 0 is filed first,
// and the later ones are refused for clashing with it or with the frame.
TEST(RepairGroupsTest, RefusesRepairsThatDoNotFit) {
  const auto ds = packetize(frameBytes(3, 98 * 12), 3, VideoFlags::keyframe, 6, 2);
  auto record = recordOf(ds, {1});
  const auto rs = *testing::repair(ds, 0, 1);
  auto header = fec(rs).header;

  ASSERT_EQ(detail::addRepair(record, header, fec(rs).parity), 0);
  EXPECT_FALSE(detail::addRepair(record, header, fec(rs).parity)) << "second copy of rs 1";

  struct Case {
    const char* name;
    uint16_t first;
    uint16_t size;
  };
  // The filed group covers 0 to 5. Fragments 4 to 9 would share 4 and 5 with it, and 10 to 15
  // would pass the last fragment, 11.
  const Case cases[] = {
      {"size differs from the filed group", 0, 5},
      {"overlaps the group of 0 ... 5", 4, 6},
      {"empty group", 6, 0},
      {"reaches past the frame", 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = header;
    // Index 0 has not been filed yet, so a refusal cannot come from the duplicate check on index
    // 1.
    h.repairIndex = 0;
    h.firstFragment = c.first;
    h.groupSize = c.size;
    EXPECT_FALSE(detail::addRepair(record, h, fec(rs).parity));
  }
  EXPECT_EQ(record.repairs.size(), 1u);
  // Fragment 6 lies in the refused range 4 to 9; its slot is still -1, so a refused repair leaves
  // no partial marks behind.
  EXPECT_EQ(record.groupSlot[6], -1);
}

TEST(RepairGroupsTest, ScanBudgetCapsGroupCreation) {
  const auto ds = packetize(frameBytes(3, 98 * 12), 3, VideoFlags::keyframe, 6, 2);
  auto record = recordOf(ds, {});
  // Creating a group of six needs more than the five left, so it is refused and the budget is not
  // charged.
  record.groupScanBudget = 5;
  auto header = fec(*testing::repair(ds, 0, 0)).header;
  EXPECT_FALSE(detail::addRepair(record, header, {}));
  EXPECT_EQ(record.groupScanBudget, 5);
}

TEST(RepairGroupsTest, RepairableTestNamesTheHolesRepairsWillFill) {
  // Group 0 ... 7, holes 2, 4 and 6, only the XOR repair held: the lowest
  // two holes need retransmission, the third will be rebuilt.
  const auto ds = packetize(frameBytes(3, 98 * 8), 3, VideoFlags::keyframe, 8, 3);
  auto record = recordOf(ds, {2, 4, 6});
  const auto x = *testing::repair(ds, 0, 0);
  const auto index = detail::addRepair(record, fec(x).header, fec(x).parity);
  ASSERT_EQ(index, 0);
  // One repair cannot fill three holes, so this changes nothing and received stays at 8 - 3 = 5.
  detail::tryRepair(record, *index);
  EXPECT_EQ(record.received, 5);
  struct Case {
    int64_t fragment;
    bool repairable;
  };
  for (const Case& c : {Case{2, false}, Case{4, false}, Case{6, true}}) {
    SCOPED_TRACE(c.fragment);
    EXPECT_EQ(detail::isRepairable(record, c.fragment), c.repairable);
  }
  // A second repair makes all three repairable... with the third they rebuild.
  const auto rs1 = *testing::repair(ds, 0, 1);
  // The same index comes back because both repairs belong to one group. With two repairs for three
  // holes only the lowest hole, 2, still needs retransmission.
  ASSERT_EQ(detail::addRepair(record, fec(rs1).header, fec(rs1).parity), 0);
  EXPECT_TRUE(detail::isRepairable(record, 4));
  EXPECT_FALSE(detail::isRepairable(record, 2));
  const auto rs2 = *testing::repair(ds, 0, 2);
  ASSERT_EQ(detail::addRepair(record, fec(rs2).header, fec(rs2).parity), 0);
  detail::tryRepair(record, 0);
  EXPECT_TRUE(record.complete());
  EXPECT_EQ(record.recovered, 3);
  EXPECT_EQ(record.fragments[4], video(testing::fragment(ds, 4)).payload);
}

TEST(RepairGroupsTest, MismatchedParityLengthsChangeNothing) {
  const auto ds = packetize(frameBytes(3, 98 * 8), 3, VideoFlags::keyframe, 8, 3);
  auto record = recordOf(ds, {1, 2});
  auto rs1 = *testing::repair(ds, 0, 1);
  auto rs2 = *testing::repair(ds, 0, 2);
  // Two holes and two repairs would be enough, so the missing byte is the one thing that stops the
  // rebuild. addRepair still accepts both; the lengths are compared when tryRepair runs.
  std::get<Datagram::Fec>(rs2.value).parity.pop_back();
  ASSERT_TRUE(detail::addRepair(record, fec(rs1).header, fec(rs1).parity));
  ASSERT_TRUE(detail::addRepair(record, fec(rs2).header, fec(rs2).parity));
  detail::tryRepair(record, 0);
  EXPECT_EQ(record.received, 6);
  EXPECT_EQ(record.repairs[0].missing, 2);
}

TEST(RepairGroupsTest, FragmentAfterRebuildIsADuplicate) {
  // Two XOR groups of four; fragment 2 is rebuilt while fragment 6 is
  // still on its way, then its own late copy arrives.
  const auto frame = frameBytes(4, 784);
  const auto ds = packetize(frame, 4, VideoFlags::keyframe, 4, 1);
  Reassembler r(32);
  for (const auto& d : ds) {
    if (isVideo(d) && (video(d).header.fragmentIndex == 2 || video(d).header.fragmentIndex == 6)) continue;
    // The XOR repair of group 1 would rebuild fragment 6 and complete the frame too early, so it
    // is held back.
    if (!isVideo(d) && fec(d).header.fecGroup == 1) continue;
    EXPECT_TRUE(r.receive(d, 1).empty());
  }
  EXPECT_TRUE(r.receive(testing::fragment(ds, 2), 2).empty());
  // The frame is still incomplete, so the extra copy of fragment 2 is a duplicate and not a late
  // datagram.
  EXPECT_EQ(r.statistics().lateDatagrams, 0);
  const auto events = r.receive(testing::fragment(ds, 6), 3);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].frame());
  EXPECT_EQ(events[0].frame()->data, frame);
  // The count stays at 1: the real copy neither cancels the rebuild nor adds to it.
  EXPECT_EQ(events[0].frame()->recoveredFragments, 1);
}

}  // namespace
}  // namespace halvern::media_transport

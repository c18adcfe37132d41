/*
 * Cuts frames into datagrams with `Packetizer` and checks fragment order, repair grouping, repair
 * contents, size limits and error handling. In most tests a seeded frame goes through `packetize`
 * into a `PacketBatch`, `decodeAll` turns the batch back into `Datagram` values, and the headers
 * and payloads are compared with numbers worked out by hand. `layout` condenses the decoded list
 * into a short string, so one comparison covers both the order and the kind of the datagrams.
 * Repair bytes are compared with `testing::referenceRepair`.
 */
#include "media-transport/Packetizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media-transport/tests/GaloisReference.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

// The standard fixes the output of `mt19937`, so a seed gives the same bytes on every platform.
// Each byte is the low 8 bits of one draw.
Bytes randomFrame(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Every datagram of the batch, through the real decoder.
std::vector<Datagram> decodeAll(const PacketBatch& batch) {
  std::vector<Datagram> out;
  for (int64_t i = 0; i < batch.count; ++i) {
    auto d = Datagram::decode(batch.datagram(i));
    // The streamed text is evaluated only when the check fails, so `d.error()` is not reached
    // while `d` holds a value.
    EXPECT_TRUE(d.has_value()) << "datagram " << i << ": " << d.error().describe();
    // A datagram that fails to decode is left out, which shifts the later positions in the result.
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

// "v" for a fragment, "x" for an XOR repair, "rN" for Reed-Solomon index N.
std::string layout(const std::vector<Datagram>& ds) {
  std::string s;
  for (const Datagram& d : ds) {
    if (std::holds_alternative<Datagram::Video>(d.value)) {
      s += "v";
    } else {
      // Whatever is not video must be a repair here: `std::get` throws for any other kind.
      const auto& f = std::get<Datagram::Fec>(d.value);
      s += f.header.isReedSolomon() ? "r" + std::to_string(f.header.repairIndex) : std::string("x");
    }
  }
  return s;
}

TEST(PacketizerTest, DatagramOrderAndGroups) {
  struct Case {
    std::string name;
    int64_t datagramSize;
    size_t frameBytes;
    int64_t group;
    int64_t repairs;
    std::string layout;
    int64_t groupsSeen;
  };
  // Payloads: 100 - 16 = 84 with one repair, 100 - 18 = 82 with more.
  const std::vector<Case> cases = {
      {"16 fragments, groups of 8", 100, 16 * 84, 8, 1, "vvvvvvvvxvvvvvvvvx", 2},
      {"3 repairs per group", 100, 5 * 82, 4, 3, "vvvvr1r2xvr1r2x", 2},
      {"short last group", 100, 10 * 84, 4, 1, "vvvvxvvvvxvvx", 3},
      {"no repair", 100, 3 * 84, 0, 1, "vvv", 0},
      {"empty frame", 100, 0, 8, 1, "vx", 1},
      {"repairs capped at 32", 100, 82, 1, 40, "v" + [] {
         // Asks for 40 repairs and expects 32: r1 to r31, then the XOR repair, which closes the
         // group.
         std::string s;
         for (int i = 1; i < 32; ++i) s += "r" + std::to_string(i);
         return s + "x";
       }(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packetizer p(c.datagramSize, 8);
    PacketBatch batch;
    const Bytes frame = randomFrame(c.frameBytes, 1);
    ASSERT_TRUE(p.packetize(frame, 7, 2, VideoFlags::keyframe, 1234, c.group, c.repairs, batch).has_value());
    const auto ds = decodeAll(batch);
    EXPECT_EQ(layout(ds), c.layout);
    EXPECT_EQ(static_cast<int64_t>(batch.storage.size()) >= batch.byteCount(), true);
    int64_t groups = 0;
    for (const Datagram& d : ds) {
      // Each group with repairs has exactly one XOR repair, so counting those counts the groups,
      // however many Reed-Solomon repairs precede them.
      if (const auto* f = std::get_if<Datagram::Fec>(&d.value); f && !f->header.isReedSolomon()) ++groups;
      if (const auto* v = std::get_if<Datagram::Video>(&d.value)) {
        EXPECT_EQ(v->header.frameSeq, 7u);
        EXPECT_EQ(v->header.display, 2);
        EXPECT_EQ(v->header.flags, VideoFlags::keyframe);
        EXPECT_EQ(v->header.sendTimeMicros, 1234u);
        // Groups are runs of consecutive fragments: with groups of 4, fragment 9 belongs to group
        // 2. The test for a size below 1 also keeps the zero case from dividing by zero.
        EXPECT_EQ(v->header.fecGroup, c.group < 1 ? 0 : v->header.fragmentIndex / c.group);
      }
    }
    EXPECT_EQ(groups, c.groupsSeen);
  }
}

// With no group size passed, the constructor's 3 applies. 1000 fragments in threes would make 334
// groups, so the size grows to 4, giving 250 groups numbered 0 to 249 and the first repair at
// position 4.
TEST(PacketizerTest, GroupSizeGrowsToKeepAtMost256Groups) {
  Packetizer p(100, 3);
  PacketBatch batch;
  const Bytes frame = randomFrame(1000 * 84, 2);
  ASSERT_TRUE(p.packetize(frame, 1, 0, {}, 0, std::nullopt, 1, batch).has_value());
  const auto ds = decodeAll(batch);
  ASSERT_EQ(ds.size(), 1000u + 250u);
  const auto& firstRepair = std::get<Datagram::Fec>(ds[4].value);
  EXPECT_EQ(firstRepair.header.groupSize, 4);
  EXPECT_EQ(std::get<Datagram::Fec>(ds.back().value).header.fecGroup, 249);
}

TEST(PacketizerTest, GroupsOf225OrMoreGetOneXorRepair) {
  Packetizer p(100, 8);
  PacketBatch batch;
  // 230 * 82 is 18,860 bytes. Payloads of 84 would need only 225 fragments and a single group, so
  // the second group in the layout also proves the payload size.
  const Bytes frame = randomFrame(230 * 82, 3);
  ASSERT_TRUE(p.packetize(frame, 1, 0, {}, 0, 225, 4, batch).has_value());
  const auto ds = decodeAll(batch);
  // Payload stays at size - 18 because more repairs were asked for.
  EXPECT_EQ(std::string(layout(ds)), std::string(225, 'v') + "x" + std::string(5, 'v') + "x");
}

TEST(PacketizerTest, RepairPayloadsRecoverFragments) {
  Packetizer p(100, 8);
  PacketBatch batch;
  // 440 bytes make six fragments, so in groups of 3 the second group has lengths 82, 82 and 30.
  const size_t frameBytes = 5 * 82 + 30;  // a short last fragment
  const Bytes frame = randomFrame(frameBytes, 4);
  ASSERT_TRUE(p.packetize(frame, 1, 0, {}, 0, 3, 3, batch).has_value());
  const auto ds = decodeAll(batch);
  ASSERT_EQ(layout(ds), "vvvr1r2xvvvr1r2x");

  // Gather the second group's fragments, as the reference sees them.
  std::vector<Bytes> fragments;
  // Each group takes six positions: three fragments, r1, r2 and x. The second group's fragments
  // are therefore at 6 to 8, its Reed-Solomon repairs at 9 and 10, and its XOR repair at 11.
  for (size_t i = 6; i < 9; ++i) fragments.push_back(std::get<Datagram::Video>(ds[i].value).payload);
  ASSERT_EQ(fragments.back().size(), 30u);
  std::vector<std::vector<uint8_t>> asVectors(fragments.begin(), fragments.end());
  const auto& xorRepair = std::get<Datagram::Fec>(ds[11].value);
  EXPECT_EQ(xorRepair.parity.size(), 82u);  // the first fragment's length
  EXPECT_EQ(xorRepair.header.lengthXor, 82 ^ 82 ^ 30);
  EXPECT_EQ(xorRepair.header.firstFragment, 3);
  EXPECT_EQ(xorRepair.header.groupSize, 3);
  // The reference takes index 0 for the XOR repair and the header's `repairIndex` for the others.
  EXPECT_EQ(xorRepair.parity, testing::referenceRepair(asVectors, 0, 82));
  for (size_t r = 1; r <= 2; ++r) {
    const auto& rs = std::get<Datagram::Fec>(ds[8 + r].value);
    EXPECT_EQ(rs.header.repairIndex, r);
    EXPECT_EQ(rs.header.repairCount, 3);
    EXPECT_EQ(rs.header.lastLength, 30);
    EXPECT_EQ(rs.parity, testing::referenceRepair(asVectors, static_cast<int>(r), 82));
  }
  // The XOR repair and lengthXor rebuild the short fragment.
  Bytes rebuilt = xorRepair.parity;
  for (size_t i = 0; i < 2; ++i) {
    for (size_t k = 0; k < 82; ++k) rebuilt[k] ^= fragments[i][k];
  }
  // The two known lengths cancel out of `lengthXor`, leaving 30. Without this cut the result would
  // keep the parity's full 82 bytes.
  rebuilt.resize(xorRepair.header.lengthXor ^ 82 ^ 82);
  EXPECT_EQ(rebuilt, fragments[2]);
  // The fragments put back together are the frame.
  Bytes joined;
  for (const Datagram& d : ds) {
    if (const auto* v = std::get_if<Datagram::Video>(&d.value)) joined.insert(joined.end(), v->payload.begin(), v->payload.end());
  }
  EXPECT_EQ(joined, frame);
}

TEST(PacketizerTest, SizeLimitsAndFrameTooLarge) {
  Packetizer small(5, 8);
  // The requested 5 is raised to 19: 16 bytes of overhead plus 3 of payload, which still leaves 1
  // byte when several repairs raise the overhead to 18.
  EXPECT_EQ(small.maxDatagramSize(), 19);
  EXPECT_EQ(small.maxFrameSize(), 3 * 65535);
  PacketBatch batch;
  const Bytes fits(3 * 65535, 0xAA);
  // Group size 0 turns repairs off, so the count is exactly the number of fragments.
  ASSERT_TRUE(small.packetize(fits, 1, 0, {}, 0, 0, 1, batch).has_value());
  EXPECT_EQ(batch.count, 65535);
  const int64_t countBefore = batch.count;
  const Bytes tooBig(3 * 65535 + 1, 0xAA);
  auto failed = small.packetize(tooBig, 2, 0, {}, 0, 0, 1, batch);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (Packetizer::PacketizeError{Packetizer::PacketizeError::Kind::frameTooLarge, 3 * 65535 + 1}));
  EXPECT_EQ(batch.count, countBefore);  // untouched
  // With two or more repairs the payload is 1 byte: the limit drops to 65,535 bytes.
  EXPECT_FALSE(small.packetize(Bytes(65536, 1), 3, 0, {}, 0, 4, 2, batch).has_value());
}

TEST(PacketizerTest, ListFormMatchesTheBatch) {
  Packetizer p(120, 4);
  const Bytes frame = randomFrame(1000, 5);
  PacketBatch batch;
  ASSERT_TRUE(p.packetize(frame, 9, 1, {}, 5, std::nullopt, 2, batch).has_value());
  // Same arguments without a batch. Both calls fall back to groups of 4, and payloads of 102 give
  // 10 fragments in three groups with two repairs each, 16 datagrams in all.
  auto list = p.packetize(frame, 9, 1, {}, 5, std::nullopt, 2);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(static_cast<int64_t>(list->size()), batch.count);
  int64_t total = 0;
  for (int64_t i = 0; i < batch.count; ++i) {
    const auto view = batch.datagram(i);
    EXPECT_EQ((*list)[static_cast<size_t>(i)], Bytes(view.begin(), view.end()));
    EXPECT_EQ(batch.length(i), static_cast<int64_t>(view.size()));
    total += batch.length(i);
  }
  EXPECT_EQ(total, batch.byteCount());
}

}  // namespace
}  // namespace halvern::media_transport

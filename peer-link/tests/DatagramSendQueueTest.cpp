/*
 * Covers the queue of outgoing datagrams and the calculation of the largest payload one may carry.
 * A push is tested against the size limit first and the remaining space second, and a refusal
 * leaves the queue unchanged. Accepted datagrams leave in order through front() and pop(), which
 * gives their space back.
 */
#include "peer-link/detail/DatagramSendQueue.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

TEST(DatagramSendQueueTest, ChecksSizeThenSpace) {
  struct Case {
    const char* name;
    size_t size;
    std::optional<size_t> limit;
    const char* error;  // prefix of the message, or null when queued
  };
  // The last case sets its limit to 65535 so that 5000 bytes pass the size check and fail on the
  // 4096-byte queue. A missing limit means the peer accepts no datagrams at all.
  const Case cases[] = {
      {"fits", 100, 1200, nullptr},
      {"at the limit", 1200, 1200, nullptr},
      {"one above the limit", 1201, 1200, "TooLarge: 1201 bytes, the limit is 1200"},
      {"peer takes none", 10, std::nullopt, "UnsupportedByPeer"},
      {"empty", 0, 1200, nullptr},
      {"bigger than the queue", 5000, 65535, "SendBufferFull"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatagramSendQueue q(4096);
    auto r = q.push(base::Bytes(c.size, 1), c.limit);
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
      EXPECT_EQ(q.size(), 1u);
      // Each datagram is charged at least one byte, so an empty one leaves 4095. Without that
      // charge, empty datagrams could pile up without bound.
      EXPECT_EQ(q.freeSpace(), 4096 - std::max<size_t>(c.size, 1));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, PeerLinkError::Kind::datagram);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      EXPECT_TRUE(q.empty());
      EXPECT_EQ(q.freeSpace(), 4096u);
    }
  }
}

TEST(DatagramSendQueueTest, FreesSpaceAsDatagramsLeave) {
  DatagramSendQueue q(3000);
  ASSERT_TRUE(q.push(base::Bytes(1000, 1), 1200).has_value());
  ASSERT_TRUE(q.push(base::Bytes(1000, 2), 1200).has_value());
  ASSERT_TRUE(q.push(base::Bytes(1000, 3), 1200).has_value());
  EXPECT_EQ(q.freeSpace(), 0u);
  // The queue is exactly full, so even the one-byte charge of an empty datagram doesn't fit.
  EXPECT_FALSE(q.push(base::Bytes(), 1200).has_value());
  EXPECT_EQ(q.front()[0], 1);
  q.pop();
  EXPECT_EQ(q.front()[0], 2);
  EXPECT_EQ(q.queuedBytes(), 2000u);
  // The pop freed 1000 bytes, which this push uses up exactly.
  ASSERT_TRUE(q.push(base::Bytes(1000, 4), 1200).has_value());
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.freeSpace(), 3000u);
}

TEST(DatagramSendQueueTest, LargestPayloadFitsFrameAndPacket) {
  struct Case {
    const char* name;
    uint64_t peerFrameLimit;
    size_t pathPayload;
    size_t dcid;
    std::optional<size_t> expected;
  };
  // The tighter of the two limits decides. A 1200-byte path with a 16-byte id leaves 1200 - (1 +
  // 16 + 4 + 16 + 3) = 1160. The 30-byte path is smaller than that overhead and must give 0, not
  // an unsigned wraparound. A peer limit of 0 gives nullopt, meaning unsupported, which differs
  // from room for 0 bytes.
  const Case cases[] = {
      // Frame: 1 type byte + 2-byte length + payload within the peer's limit.
      {"peer limit 1000", 1000, 1452, 16, 997},
      {"peer limit 65", 65, 1452, 16, 62},
      {"peer limit 64", 64, 1452, 16, 62},  // 1 + 1 + 62
      {"peer limit 1", 1, 1452, 16, 0},
      {"no datagrams", 0, 1452, 16, std::nullopt},
      // Packet: 1 + dcid + 4 (packet number) + 16 (tag) + 1 + 2 of frame.
      {"1200-byte path, 16-byte id", 65535, 1200, 16, 1160},
      {"1200-byte path, 20-byte id", 65535, 1200, 20, 1156},
      {"1452-byte path", 65535, 1452, 16, 1412},
      {"tiny path", 65535, 30, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maxDatagramPayload(c.peerFrameLimit, c.pathPayload, c.dcid), c.expected);
  }
}

}  // namespace
}  // namespace halvern::peer_link::detail

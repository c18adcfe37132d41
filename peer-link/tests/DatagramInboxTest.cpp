/*
 * Exercises two bounded stores that discard their oldest entries: an inbox of received datagrams
 * limited by bytes, and a record of ended streams limited by count. The inbox also keeps a
 * first-come queue of waiting readers, which the caller takes out and completes itself.
 */
#include "peer-link/detail/DatagramInbox.hpp"

#include <gtest/gtest.h>

#include "peer-link/detail/ForgottenStreams.hpp"

namespace halvern::peer_link::detail {
namespace {

TEST(DatagramInboxTest, OldestMakeRoomForTheNewest) {
  DatagramInbox inbox(10);
  EXPECT_EQ(inbox.push(base::Bytes(4, 1)).dropped, 0u);
  EXPECT_EQ(inbox.push(base::Bytes(4, 2)).dropped, 0u);
  // 4 + 4 + 4 > 10: the first goes.
  auto pushed = inbox.push(base::Bytes(4, 3));
  EXPECT_TRUE(pushed.kept);
  EXPECT_EQ(pushed.dropped, 1u);
  EXPECT_EQ(inbox.bytes(), 8u);
  // Larger than the whole capacity: everything goes, itself included.
  pushed = inbox.push(base::Bytes(11, 4));
  EXPECT_FALSE(pushed.kept);
  // The count includes the refused datagram: the two 4-byte ones still queued plus the new one
  // make 3.
  EXPECT_EQ(pushed.dropped, 3u);
  EXPECT_FALSE(inbox.hasDatagram());
  // Exactly the capacity fits; an empty datagram too.
  EXPECT_TRUE(inbox.push(base::Bytes(10, 5)).kept);
  // The inbox is full at 10 of 10 bytes, but an empty datagram adds nothing, so nothing is
  // dropped.
  EXPECT_EQ(inbox.push(base::Bytes()).dropped, 0u);
  EXPECT_EQ(inbox.pop(), base::Bytes(10, 5));
  EXPECT_EQ(inbox.pop(), base::Bytes());
  // An empty datagram pops as empty bytes and an empty inbox as nullopt, so callers can tell them
  // apart.
  EXPECT_EQ(inbox.pop(), std::nullopt);
}

TEST(DatagramInboxTest, ReadersWaitInOrder) {
  DatagramInbox inbox(100);
  std::vector<int> order;
  inbox.addReader([&](PeerLinkResult<base::Bytes>) { order.push_back(1); });
  inbox.addReader([&](PeerLinkResult<base::Bytes>) { order.push_back(2); });
  ASSERT_TRUE(inbox.hasReader());
  inbox.takeReader()(base::Bytes());
  // takeReader() already removed the first reader, so this runs just the second.
  for (auto& r : inbox.takeReaders()) r(base::Bytes());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(inbox.hasReader());
}

TEST(ForgottenStreamsTest, KeepsTheNewestEndsWithinItsBound) {
  ForgottenStreams forgotten;
  EXPECT_EQ(forgotten.find(0), nullptr);
  forgotten.remember(0, StreamEnd{true, 7, std::nullopt});
  ASSERT_NE(forgotten.find(0), nullptr);
  EXPECT_EQ(forgotten.find(0)->stopCode, 7u);
  // Ids step by 4 because the low two bits of a QUIC stream id give its initiator and direction.
  // With id 0 already stored, the loop brings the total to kMax + 1.
  for (int64_t id = 1; id <= static_cast<int64_t>(ForgottenStreams::kMax); ++id) {
    forgotten.remember(id * 4, StreamEnd{});
  }
  // One past the bound: the oldest is gone, the newest kept.
  EXPECT_EQ(forgotten.find(0), nullptr);
  EXPECT_NE(forgotten.find(4), nullptr);
  EXPECT_NE(forgotten.find(static_cast<int64_t>(ForgottenStreams::kMax) * 4), nullptr);
}

}  // namespace
}  // namespace halvern::peer_link::detail

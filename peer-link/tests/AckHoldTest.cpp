#include "peer-link/detail/AckHold.hpp"

#include <gtest/gtest.h>

namespace halvern::peer_link::detail {
namespace {

TEST(AckHoldTest, HoldsOnlyDatagramOnlyQuietRuns) {
  struct Case {
    const char* name;
    size_t packets;
    bool datagrams;
    bool ackNow;
    bool quiet;
    bool holds;
  };
  const Case cases[] = {
      {"datagrams only, nothing of ours to send", 3, true, false, true, true},
      {"something of ours to send", 3, true, false, false, false},
      {"no datagram among the packets", 3, false, false, true, false},
      {"stream frames or a loss", 3, true, true, true, false},
      // The bound on packets held: one below holds, at it the ACK goes.
      {"one below the packet bound", AckHold::kMaxPackets - 1, true, false, true, true},
      {"at the packet bound", AckHold::kMaxPackets, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AckHold hold;
    for (size_t i = 0; i < c.packets; ++i) hold.packetRead();
    if (c.datagrams) hold.datagramRead();
    if (c.ackNow) hold.ackNow();
    EXPECT_EQ(hold.hold(c.quiet, 1'000), c.holds);
    EXPECT_EQ(hold.untilMicros(), c.holds ? 1'000 + AckHold::kHoldMicros : 0);
  }
}

TEST(AckHoldTest, HoldEndsOnTimeAndAtTheNextWrite) {
  AckHold hold;
  hold.packetRead();
  hold.datagramRead();
  ASSERT_TRUE(hold.hold(true, 5'000));
  // Later reads keep the first deadline; at it the ACK goes.
  hold.packetRead();
  EXPECT_TRUE(hold.hold(true, 5'000 + AckHold::kHoldMicros - 1));
  EXPECT_FALSE(hold.hold(true, 5'000 + AckHold::kHoldMicros));
  // A write clears everything held.
  hold.written();
  EXPECT_EQ(hold.untilMicros(), 0u);
  EXPECT_FALSE(hold.hold(true, 9'000));
}

}  // namespace
}  // namespace halvern::peer_link::detail

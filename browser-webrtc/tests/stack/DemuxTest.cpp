/*
 * Feeds datagrams to classifyDatagram and checks that the first byte decides between STUN, DTLS
 * and no kind, with an empty datagram giving no kind either.
 */
#include "browser-webrtc/src/stack/Demux.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::browser_webrtc::stack {
namespace {

TEST(DemuxTest, ClassifiesByFirstByte) {
  struct Case {
    std::vector<uint8_t> datagram;
    std::optional<DatagramKind> kind;
  };
  // Boundaries of RFC 7983's ranges.
  const Case cases[] = {
      {{}, std::nullopt},
      {{0x00}, DatagramKind::stun},
      {{0x03, 1}, DatagramKind::stun},
      {{0x04}, std::nullopt},
      {{19}, std::nullopt},
      {{20}, DatagramKind::dtls},
      {{22, 0xfe, 0xfd}, DatagramKind::dtls},
      {{63}, DatagramKind::dtls},
      {{64}, std::nullopt},   // TURN channel data
      {{0x80}, std::nullopt},  // RTP/RTCP
      {{0xff}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace shows -1 for the empty datagram, because reading element 0 of an empty vector
    // would be undefined.
    SCOPED_TRACE(c.datagram.empty() ? -1 : c.datagram[0]);
    EXPECT_EQ(classifyDatagram(c.datagram), c.kind);
  }
}

}  // namespace
}  // namespace halvern::browser_webrtc::stack

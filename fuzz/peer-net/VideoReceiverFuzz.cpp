// The viewer's datagram loop: arbitrary datagrams (two bytes of arrival
// step, then a length byte and the datagram, repeated) through the video
// receiver's processing and ticks. Delivered frames must be whole: their
// data never exceeds what arrived.
#include <cstddef>
#include <cstdint>

#include "peer-net/VideoReceiver.hpp"

using namespace halvern;
using namespace halvern::peer_net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto control = std::make_shared<ControlStream>(
      peer_link::PeerLinkBiStream{peer_link::PeerLinkSendStream(nullptr, 0), peer_link::PeerLinkRecvStream(nullptr, 0)});
  // Processing and ticks never touch the connection.
  auto session = std::make_shared<HalvernSession>(peer_link::PeerLinkConnection(nullptr), control,
                                                  base::Bytes(32, 0), NetContext{});
  VideoReceiver receiver(session, [] { return uint64_t{0}; });
  uint64_t now = 1'000'000;
  size_t received = 0;
  size_t offset = 0;
  while (offset + 3 <= size) {
    now += (uint64_t{data[offset]} << 8 | data[offset + 1]) * 10;
    const size_t length = data[offset + 2] * 8u;
    offset += 3;
    const size_t take = std::min(length, size - offset);
    received += take;
    auto processed = receiver.process(base::ByteView(data + offset, take), now, now);
    offset += take;
    size_t delivered = 0;
    for (const auto& event : processed.events) delivered += event.frame.data.size();
    if (delivered > received) __builtin_trap();
    (void)receiver.tick(now, now, 50);
  }
  return 0;
}

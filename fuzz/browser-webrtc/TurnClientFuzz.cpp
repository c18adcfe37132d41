// The TURN client fed arbitrary datagrams from its server, interleaved with
// polls, sends and time: it must neither crash nor point outside a datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "browser-webrtc/src/turn/TurnClient.hpp"

using namespace halvern::browser_webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto server = *halvern::base::parseSocketAddress("127.0.0.1:3478");
  uint8_t counter = 0;
  TurnClient client(server, "u", "p", 0, [&](std::span<uint8_t> out) {
    for (auto& b : out) b = ++counter;
  });
  std::vector<uint8_t> buffer(2048);
  uint64_t now = 0;
  // Input: a sequence of [op][len hi][len lo][bytes...].
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t op = data[at];
    const size_t length = std::min<size_t>((size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
    const std::span<const uint8_t> chunk(data + at + 3, length);
    at += 3 + length;
    switch (op % 4) {
      case 0: {
        const auto input = client.handleInput(chunk, server, now);
        if (input.kind == TurnInput::Kind::Data && input.offset + input.length > chunk.size()) __builtin_trap();
        break;
      }
      case 1:
        while (client.pollTransmit(now, buffer)) {
        }
        break;
      case 2: {
        const halvern::base::SocketAddress peer(boost::asio::ip::address_v4({127, 0, 0, static_cast<uint8_t>(length)}), 4000);
        client.prepareSend(peer, now);
        (void)client.wrap(peer, chunk, buffer);
        break;
      }
      case 3:
        now += uint64_t{length} * 100'000;
        (void)client.nextTimeout(now);
        break;
    }
  }
  return 0;
}

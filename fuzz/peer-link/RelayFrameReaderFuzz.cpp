// The relay's frame reader and the hub behind it, fed bytes from a client.
// Every frame the reader yields encodes back to bytes that read as the same
// frame; the hub never queues more than its bound for any client.
#include <cstddef>
#include <cstdint>

#include "peer-link/relay/RelayHub.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvern::peer_link::relay;
  if (size == 0) {
    return 0;
  }
  // The first byte picks how the rest is cut into reads.
  const size_t chunk = 1 + data[0] % 64;
  const halvern::base::ByteView input(data + 1, size - 1);

  RelayFrameReader reader(kRelayKeySize + 512);
  for (size_t at = 0; at < input.size(); at += chunk) {
    reader.push(input.subspan(at, std::min(chunk, input.size() - at)));
    for (;;) {
      auto frame = reader.next();
      if (!frame || !*frame) {
        break;
      }
      RelayFrameReader again(kRelayKeySize + 512);
      again.push(encodeRelayFrame(**frame));
      auto back = again.next();
      if (!back || !*back || **back != **frame) __builtin_trap();
    }
  }

  RelayHub::Config config;
  config.maxPayloadSize = 512;
  config.maxQueuedBytes = 4096;
  RelayHub hub(config, [](std::span<uint8_t> out) {
    for (auto& b : out) b = 0x42;
  });
  const auto id = hub.open(0);
  if (!id) __builtin_trap();
  for (size_t at = 0; at < input.size(); at += chunk) {
    hub.receive(*id, input.subspan(at, std::min(chunk, input.size() - at)), at);
    if (hub.stats().queuedBytes > config.maxQueuedBytes) __builtin_trap();
  }
  hub.handleTimeout(60'000'000);
  (void)hub.takeActions();
  return 0;
}

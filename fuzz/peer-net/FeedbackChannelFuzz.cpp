// The host's feedback loop: any datagram either is a transport-feedback
// report or is ignored.
#include <cstddef>
#include <cstdint>

#include "peer-net/VideoReceiver.hpp"
#include "viewer-protocol/Datagram.hpp"

using namespace halvern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto report = peer_net::FeedbackChannel::decode(base::ByteView(data, size));
  if (report && (size == 0 || data[0] != 5)) __builtin_trap();
  return 0;
}

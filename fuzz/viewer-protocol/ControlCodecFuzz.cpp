// Decodes one frame body; whatever decodes must write and read back equal.
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/ControlCodec.hpp"

using halvern::base::ByteView;
using halvern::viewer_protocol::ControlCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = ControlCodec::decode(halvern::base::ByteView(data, size));
  if (!message) return 0;
  // The reader refuses numbers beyond double range, so whatever it accepts
  // can be written again.
  auto body = ControlCodec::encodeBody(*message);
  if (!body) __builtin_trap();
  auto again = ControlCodec::decode(halvern::base::ByteView(reinterpret_cast<const uint8_t*>(body->data()), body->size()));
  if (!again || !(*again == *message)) __builtin_trap();
  return 0;
}

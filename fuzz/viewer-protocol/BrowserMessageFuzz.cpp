// Decodes one data-channel message; whatever decodes must encode and decode
// back equal.
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/BrowserMessage.hpp"

using halvern::viewer_protocol::BrowserMessage;
using halvern::base::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = BrowserMessage::decode(halvern::base::ByteView(data, size));
  if (!message) return 0;
  auto bytes = message->encoded();
  if (!bytes) __builtin_trap();
  auto again = BrowserMessage::decode(*bytes);
  if (!again || !(*again == *message)) __builtin_trap();
  return 0;
}

// Decodes one datagram; whatever decodes must encode, and the encoding must
// decode and re-encode to the same bytes (bytes, not values: NaN != NaN).
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/Datagram.hpp"

using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = Datagram::decode(halvern::base::ByteView(data, size));
  if (!first) return 0;
  auto bytes = first->encoded();
  if (!bytes) __builtin_trap();
  if (bytes->empty() || (*bytes)[0] != static_cast<uint8_t>(first->type())) __builtin_trap();
  auto second = Datagram::decode(*bytes);
  if (!second) __builtin_trap();
  auto again = second->encoded();
  if (!again || *again != *bytes) __builtin_trap();
  return 0;
}

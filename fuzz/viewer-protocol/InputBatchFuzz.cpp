// Decodes one input batch body; a decoded batch must re-encode, and its
// encoding must decode and re-encode to the same bytes.
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/InputBatch.hpp"

using halvern::base::ByteView;
using halvern::viewer_protocol::InputBatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = InputBatch::decode(halvern::base::ByteView(data, size));
  if (!first) return 0;
  auto bytes = first->encoded();
  if (!bytes) __builtin_trap();
  auto second = InputBatch::decode(*bytes);
  if (!second || second->seq != first->seq || second->events.size() != first->events.size()) __builtin_trap();
  auto again = second->encoded();
  if (!again || *again != *bytes) __builtin_trap();
  return 0;
}

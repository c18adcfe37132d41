// Parses an audio datagram in place; every packet range must lie inside the
// input, and the copied datagram must re-encode to a view of the same packets.
#include <cstddef>
#include <cstdint>

#include "viewer-protocol/AudioDatagram.hpp"
#include "viewer-protocol/AudioDatagramView.hpp"

using halvern::viewer_protocol::AudioDatagram;
using halvern::viewer_protocol::AudioDatagramView;
using halvern::base::ByteView;
using halvern::viewer_protocol::ByteWriter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const halvern::base::ByteView input(data, size);
  auto view = AudioDatagramView::parse(input);
  if (!view) return 0;
  if (view->packetCount < 1 || view->packetCount > 4) __builtin_trap();
  for (int i = 0; i < view->packetCount; ++i) {
    const auto at = static_cast<size_t>(view->offsets[static_cast<size_t>(i)]);
    const auto length = static_cast<size_t>(view->lengths[static_cast<size_t>(i)]);
    // The offset is tested first so that size - at cannot wrap, and a negative offset or length
    // turns into a huge size_t that fails here too.
    if (at > size || length > size - at) __builtin_trap();
  }
  auto copied = AudioDatagram::decode(input);
  // The in-place parser and the copying decoder must agree: input the view accepts may not be
  // refused by the decoder.
  if (!copied) __builtin_trap();
  ByteWriter w;
  if (!copied->encode(w)) __builtin_trap();
  auto again = AudioDatagramView::parse(w.bytes());
  // Equal lengths are required before the byte loop below, which indexes b by the size of a.
  // Offsets are not compared; the packets' bytes are instead.
  if (!again || again->header != view->header || again->lengths != view->lengths) __builtin_trap();
  for (int i = 0; i < view->packetCount; ++i) {
    const halvern::base::ByteView a = view->range(input, i);
    const halvern::base::ByteView b = again->range(w.bytes(), i);
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) __builtin_trap();
    }
  }
  return 0;
}

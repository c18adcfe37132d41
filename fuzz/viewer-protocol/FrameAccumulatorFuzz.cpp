// Feeds a byte stream to the accumulator in slices chosen by the input and
// compares the frames it hands out with a direct cut of the whole stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "viewer-protocol/FrameAccumulator.hpp"
#include "viewer-protocol/StreamFraming.hpp"

using halvern::base::Bytes;
using halvern::base::ByteView;
using halvern::viewer_protocol::FrameAccumulator;
using halvern::viewer_protocol::StreamFraming;

namespace {

struct Cut {
  std::vector<halvern::base::Bytes> frames;
  std::optional<int64_t> tooLarge;  // the announced length that stopped the stream
};

Cut cutDirectly(halvern::base::ByteView stream) {
  Cut cut;
  size_t at = 0;
  while (stream.size() - at >= 4) {
    const uint32_t n = (uint32_t{stream[at]} << 24) | (uint32_t{stream[at + 1]} << 16) |
                       (uint32_t{stream[at + 2]} << 8) | stream[at + 3];
    if (n > StreamFraming::maxFrameSize) {
      cut.tooLarge = n;
      break;
    }
    if (stream.size() - at - 4 < n) break;
    cut.frames.emplace_back(stream.begin() + at + 4, stream.begin() + at + 4 + n);
    at += 4 + n;
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the slice size; the rest is the stream.
  const size_t slice = 1 + data[0] % 16;
  const halvern::base::ByteView stream(data + 1, size - 1);
  const Cut expected = cutDirectly(stream);

  FrameAccumulator accumulator;
  std::vector<halvern::base::Bytes> frames;
  std::optional<int64_t> tooLarge;
  for (size_t at = 0; at < stream.size() && !tooLarge; at += slice) {
    accumulator.append(stream.subspan(at, std::min(slice, stream.size() - at)));
    for (;;) {
      auto next = accumulator.next();
      if (!next) {
        tooLarge = next.error().count;
        break;
      }
      if (!*next) break;
      frames.push_back(std::move(**next));
    }
  }
  if (frames != expected.frames || tooLarge != expected.tooLarge) __builtin_trap();
  return 0;
}

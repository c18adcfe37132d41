// Reads arbitrary bytes as an encoded video frame record; whatever reads
// must write back to the same bytes (the form has one encoding per frame,
// apart from the ignored flag bits, which are masked here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture/EncodedVideoFrame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvern::capture::EncodedVideoFrame;
  const auto frame = EncodedVideoFrame::decode({data, size});
  if (!frame) return 0;
  const auto again = frame->encoded();
  if (!again) std::abort();
  if (again->size() != size) std::abort();
  for (size_t i = 0; i < size; ++i) {
    const uint8_t expected = i == 2 ? static_cast<uint8_t>(data[i] & 0x03) : data[i];
    if ((*again)[i] != expected) std::abort();
  }
  const auto back = EncodedVideoFrame::decode(*again);
  if (!back || !(*back == *frame)) std::abort();
  return 0;
}

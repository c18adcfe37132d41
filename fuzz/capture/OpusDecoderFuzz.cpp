// Feeds one OpusDecoder the packets of a viewer's audio stream as a hostile
// sender could write them, lost packets (empty) included. The first byte
// picks the channels and frame size. Decoding allocates nothing, writes at
// most one frame of finite samples, and refuses a too small buffer without
// writing into it.
#include <sanitizer/allocator_interface.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/OpusDecoder.hpp"
#include "viewer-protocol/ByteReader.hpp"

namespace {

using halvern::capture::OpusCodecError;
using Decoder = halvern::capture::OpusDecoder;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;

// Only this thread's allocations count: libFuzzer's own threads allocate too.
thread_local bool counting = false;
int64_t allocations = 0;
void onMalloc(const volatile void*, size_t) {
  if (counting) ++allocations;
}
void onFree(const volatile void*) {}

constexpr std::array<int, 6> kFrameSamples{120, 240, 480, 960, 1920, 2880};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int channels = data[0] & 1 ? 2 : 1;
  const size_t formatIndex = (data[0] >> 1) % kFrameSamples.size();
  const int frameSamples = kFrameSamples[formatIndex];
  static std::array<std::unique_ptr<Decoder>, 12> decoders;
  auto& decoder = decoders[static_cast<size_t>(channels - 1) * kFrameSamples.size() + formatIndex];
  if (!decoder) {
    auto made = Decoder::create(channels, frameSamples);
    if (!made) __builtin_trap();
    decoder = std::move(*made);
  }
  decoder->reset();
  const size_t frame = static_cast<size_t>(channels * frameSamples);
  std::vector<float> pcm(frame + 1);
  ByteReader in(ByteView(data + 1, size - 1));
  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    auto length = in.u16();
    if (!length) break;
    auto packet = in.view(std::min<int64_t>(*length % 1500, in.remaining()));
    if (!packet) break;
    const bool tooSmall = (op & 0x0F) == 0x0F;
    std::fill(pcm.begin(), pcm.end(), 7.0f);
    const std::span<float> out(pcm.data(), tooSmall ? frame - 1 : frame);
    allocations = 0;
    counting = true;
    auto written = decoder->decode(op & 0x80 ? std::nullopt : std::optional<ByteView>(*packet), out);
    counting = false;
    if (allocations != 0) __builtin_trap();
    if (pcm[frame] != 7.0f) __builtin_trap();  // never past the span
    if (tooSmall) {
      if (written || written.error() != OpusCodecError::outputTooSmall()) __builtin_trap();
      for (float s : pcm) {
        if (s != 7.0f) __builtin_trap();
      }
      continue;
    }
    if (!written) continue;
    if (*written < 0 || *written > frameSamples) __builtin_trap();
    for (size_t i = 0; i < static_cast<size_t>(*written * channels); ++i) {
      if (!std::isfinite(pcm[i])) __builtin_trap();
    }
  }
  return 0;
}

// Cost of our audio path per 10 ms frame (packetize with two repeats, then
// jitter-buffer insert and pull), against libopus decoding the same frame.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media-transport/AudioJitterBuffer.hpp"
#include "media-transport/AudioPacketizer.hpp"

namespace halvern::media_transport {
namespace {

// Both benchmarks cycle through the same 256 Opus packets of a stereo tone, encoded before timing
// starts, so their items per second compare directly. The first sends each packet through the
// packetizer, whose callback puts the datagrams straight into the jitter buffer, then pulls. It
// runs on a virtual clock, so no real waiting is measured. The second feeds the packets to one
// decoder that keeps its state between iterations.
constexpr int kRate = 48'000;
constexpr int kSamples = 480;

std::vector<Bytes> opusPackets(int count) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(128'000));
  std::vector<int16_t> pcm(kSamples * 2);
  std::vector<Bytes> out;
  uint8_t buffer[1276];
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < kSamples; ++i) {
      // The sample index runs on across packets, so the tone has no phase jump at packet edges:
      // packet 1 starts at sample 480, which is 4.4 cycles in.
      const auto v = static_cast<int16_t>(8'000 * std::sin(2 * std::numbers::pi * 440 * (k * kSamples + i) / kRate));
      pcm[static_cast<size_t>(2 * i)] = v;
      pcm[static_cast<size_t>(2 * i + 1)] = v;
    }
    const int n = opus_encode(enc, pcm.data(), kSamples, buffer, sizeof buffer);
    // opus_encode returns a negative code on failure; clamping it to 0 gives an empty packet
    // instead of an end pointer before the start.
    out.emplace_back(buffer, buffer + std::max(n, 0));
  }
  opus_encoder_destroy(enc);
  return out;
}

void BM_PacketizeAndJitterBuffer(benchmark::State& state) {
  const auto packets = opusPackets(256);
  AudioPacketizer packetizer(1200, 2);
  AudioJitterBuffer buffer({}, 10'000);
  uint64_t now = 0;
  size_t k = 0;
  for (auto _ : state) {
    const Bytes& packet = packets[k++ % packets.size()];
    (void)packetizer.packetize(packet, static_cast<uint32_t>(now), 0, 4, false,
                               [&](ByteView datagram) { buffer.insert(datagram, now + 20'000); });
    buffer.pull(now + 25'000, [](const AudioJitterBuffer::Playout& p) { benchmark::DoNotOptimize(&p); });
    // One step is one frame's duration, 480 / 48,000 s = 10,000 µs, so virtual time keeps pace
    // with the audio.
    now += 10'000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketizeAndJitterBuffer);

void BM_OpusDecodeSameFrame(benchmark::State& state) {
  const auto packets = opusPackets(256);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 2, &err);
  std::vector<int16_t> pcm(kSamples * 2);
  size_t k = 0;
  for (auto _ : state) {
    const Bytes& packet = packets[k++ % packets.size()];
    benchmark::DoNotOptimize(
        opus_decode(dec, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), kSamples, 0));
  }
  opus_decoder_destroy(dec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeSameFrame);

}  // namespace
}  // namespace halvern::media_transport

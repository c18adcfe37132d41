// Reassembler intake on one core: datagrams decoded from their bytes and
// handed to the reassembler, frames joined on delivery. 100 kB frames in
// 1,200-byte datagrams, groups of 8 with one Reed-Solomon and one XOR
// repair, with 0 %, 2 % and 10 % of the datagrams dropped at random; once
// with receive() alone and once with makeNack() after every datagram, as
// the viewer's receiver drives it. Nothing is resent, so at 10 % loss the
// frames the repairs cannot complete pile up until the record bound ends
// them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "media-transport/Packetizer.hpp"
#include "media-transport/Reassembler.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

constexpr int kDistinctFrames = 16;

void BM_ReassemblerIntake(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  const bool nackEach = state.range(1) != 0;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(0, 1);
  Packetizer packetizer(1200, 8);
  std::vector<std::vector<Bytes>> frames;
  for (int f = 0; f < kDistinctFrames; ++f) {
    Bytes frame(100'000);
    for (auto& b : frame) b = static_cast<uint8_t>(rng());
    auto datagrams = packetizer.packetize(frame, 0, 0, VideoFlags::keyframe, 0, 8, 2);
    if (!datagrams) {
      state.SkipWithError("packetize failed");
      return;
    }
    std::vector<Bytes> kept;
    for (auto& d : *datagrams) {
      if (uniform(rng) >= loss) kept.push_back(std::move(d));
    }
    frames.push_back(std::move(kept));
  }

  Reassembler reassembler(32);
  uint64_t now = 1'000'000;
  uint32_t seq = 0;
  int64_t datagrams = 0;
  int64_t delivered = 0;
  for (auto _ : state) {
    ++seq;
    now += 16'667;
    for (Bytes& bytes : frames[seq % kDistinctFrames]) {
      // The frame number sits at bytes 2 ... 5 of video and repair datagrams.
      bytes[2] = static_cast<uint8_t>(seq >> 24);
      bytes[3] = static_cast<uint8_t>(seq >> 16);
      bytes[4] = static_cast<uint8_t>(seq >> 8);
      bytes[5] = static_cast<uint8_t>(seq);
      auto d = Datagram::decode(bytes);
      if (!d) {
        state.SkipWithError("decode failed");
        return;
      }
      for (const auto& e : reassembler.receive(std::move(*d), now)) delivered += e.frame() ? 1 : 0;
      if (nackEach) benchmark::DoNotOptimize(reassembler.makeNack(now));
      ++datagrams;
    }
  }
  state.counters["datagrams_per_second"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
  state.counters["fragments_rebuilt_per_frame"] =
      static_cast<double>(reassembler.statistics().fragmentsRecovered) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100'000);
  state.SetLabel(nackEach ? "receive + makeNack per datagram" : "receive only");
}
BENCHMARK(BM_ReassemblerIntake)->ArgsProduct({{0, 2, 10}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvern::media_transport

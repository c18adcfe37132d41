// FrameSender with packetizer and FEC over a path that drops everything:
// ns per datagram and MB/s for 10 kB, 100 kB and 1 MB frames, against a
// memcpy of the same frame bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "media-transport/FrameSender.hpp"

namespace halvern::media_transport {
namespace {

// Times the sender's own work with no network behind it: seeded random frames go through
// FrameSender into a path that discards every datagram. The path reports the same huge buffer
// space however much was sent, so it never appears to fill. The sender reads a virtual clock that
// the loop advances before each frame. The memcpy benchmark copies identical bytes to give a
// baseline.
class NullPath final : public DatagramPath {
 public:
  using DatagramPath::send;
  int64_t maxDatagramSize() const override { return 1200; }
  int64_t sendBufferSpace() override { return int64_t{1} << 40; }
  PathResult send(Bytes) override { return {}; }
  PathResult send(ByteView datagram) override {
    // Makes the pointer count as used, so the compiler cannot drop the call's argument as dead.
    benchmark::DoNotOptimize(datagram.data());
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return std::nullopt; }
};

Bytes frameOf(int64_t size) {
  std::mt19937 rng(3);
  Bytes b(static_cast<size_t>(size));
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void BM_FrameSenderNullPath(benchmark::State& state) {
  const Bytes frame = frameOf(state.range(0));
  const bool reedSolomon = state.range(1) != 0;
  uint64_t now = 1'000'000;
  // The clock callback captures `now` by reference, so each advance in the loop is visible to the
  // sender; `now` is declared first and therefore outlives it.
  FrameSender sender(std::make_shared<NullPath>(), std::nullopt, reedSolomon, {}, [&] { return now; });
  int64_t datagrams = 0;
  for (auto _ : state) {
    now += 16'667;
    auto sent = sender.send(frame, false, false, 0, false);
    // Both the result and the value inside it must be true for the frame to count as sent.
    if (!sent || !*sent) state.SkipWithError("frame not sent");
    datagrams += sender.lastSent().datagrams;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  // Rate plus invert yields seconds per datagram: 2,000 datagrams in 1 ms give 5e-7, which is 500
  // ns.
  state.counters["ns_per_datagram"] =
      benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["datagrams_per_frame"] = static_cast<double>(datagrams) / static_cast<double>(state.iterations());
  state.SetLabel(reedSolomon ? "adaptive FEC with Reed-Solomon" : "adaptive FEC, XOR only");
}
BENCHMARK(BM_FrameSenderNullPath)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state) {
  const Bytes frame = frameOf(state.range(0));
  // Allocated once before the loop, so the baseline times the copy without the allocation.
  Bytes copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameMemcpy)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvern::media_transport

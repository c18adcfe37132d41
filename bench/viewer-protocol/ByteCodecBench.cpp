// Writer and reader primitives, against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace halvern::viewer_protocol {
namespace {

// Times 256 four-byte writes and reads through the codec primitives, with a copy of 1,024 bytes as
// the floor. Each benchmark reports kFields * 4 bytes per iteration, so the three throughput
// figures compare directly.
constexpr int kFields = 256;

void BM_WriteU32Fields(benchmark::State& state) {
  for (auto _ : state) {
    ByteWriter w(kFields * 4);
    for (int i = 0; i < kFields; ++i) w.u32(static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(w.bytes().data());
  }
  state.SetBytesProcessed(state.iterations() * kFields * 4);
}
BENCHMARK(BM_WriteU32Fields);

void BM_ReadU32Fields(benchmark::State& state) {
  ByteWriter w;
  for (int i = 0; i < kFields; ++i) w.u32(static_cast<uint32_t>(i));
  const base::Bytes data = w.bytes();
  for (auto _ : state) {
    ByteReader r(data);
    uint32_t sum = 0;
    // Must stop at kFields: the buffer holds exactly that many words, and each result is
    // dereferenced unchecked.
    for (int i = 0; i < kFields; ++i) sum += *r.u32();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kFields * 4);
}
BENCHMARK(BM_ReadU32Fields);

void BM_MemcpyBaseline(benchmark::State& state) {
  base::Bytes src(kFields * 4, 1), dst(kFields * 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the copied bytes count as observed, or the compiler could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFields * 4);
}
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace halvern::viewer_protocol

// Reed-Solomon encode and rebuild of k data and r repair fragments of 1182
// bytes: ours (ISA-L kernels behind our matrix), ISA-L's ec_encode_data alone
// with tables prepared outside the loop, and a plain scalar table loop.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <numeric>
#include <random>
#include <vector>

#include "media-transport/ReedSolomon.hpp"

namespace halvern::media_transport {
namespace {

// Measures three encoders and one rebuild over the same grid of shapes, with fragments from a
// fixed seed so that runs with equal k see equal data. Both baseline encoders take their
// coefficients from ReedSolomon, which keeps their arithmetic tied to our matrix. Group owns the
// buffers and hands out raw pointers to them; setup stays outside the timed loops.
constexpr int kLength = 1182;

struct Group {
  std::vector<std::vector<uint8_t>> data, out;
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> outs;
  std::vector<int> rows;

  // The pointers in `in` and `outs` refer to the inner vectors of `data` and `out`, so those must
  // not be resized afterwards, and a copied Group would still point into the original's buffers.
  Group(int k, int r) : data(static_cast<size_t>(k), std::vector<uint8_t>(kLength)), out(static_cast<size_t>(r), std::vector<uint8_t>(kLength)) {
    std::mt19937 rng(1);
    for (auto& d : data) {
      for (auto& b : d) b = static_cast<uint8_t>(rng());
      in.push_back(d.data());
    }
    for (auto& o : out) outs.push_back(o.data());
    rows.resize(static_cast<size_t>(r));
    std::iota(rows.begin(), rows.end(), 0);
  }
};

void shapes(benchmark::internal::Benchmark* b) {
  for (int k : {4, 8, 16, 32}) {
    for (int r : {1, 2, 4, 10}) b->Args({k, r});
  }
}

void setThroughput(benchmark::State& state) {
  // Counts data bytes only, whatever r is: k = 8 gives 8 * 1182 = 9456 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * kLength);
}

void BM_RSEncodeOurs(benchmark::State& state) {
  Group g(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ReedSolomon::encode(g.in, g.rows, g.outs, kLength);
    benchmark::DoNotOptimize(g.out[0].data());
  }
  setThroughput(state);
}
BENCHMARK(BM_RSEncodeOurs)->Apply(shapes);

void BM_RSEncodeIsalAlone(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), r = static_cast<int>(state.range(1));
  Group g(k, r);
  // ISA-L expands each coefficient into 32 bytes of lookup table, so k = 8 and r = 2 need a
  // 16-byte matrix and 512 bytes of tables.
  std::vector<uint8_t> matrix(static_cast<size_t>(k * r)), tables(static_cast<size_t>(32 * k * r));
  for (int i = 0; i < r; ++i) {
    // ISA-L reads the matrix row by row, one row per repair: with k = 8, row 1, column 3 is at
    // index 11.
    for (int c = 0; c < k; ++c) matrix[static_cast<size_t>(i * k + c)] = ReedSolomon::coefficient(i, c);
  }
  ec_init_tables(k, r, matrix.data(), tables.data());
  for (auto _ : state) {
    // The cast only satisfies ISA-L's non-const parameter; the source fragments are read, not
    // written.
    ec_encode_data(kLength, k, r, tables.data(), const_cast<uint8_t**>(g.in.data()), g.outs.data());
    benchmark::DoNotOptimize(g.out[0].data());
  }
  setThroughput(state);
}
BENCHMARK(BM_RSEncodeIsalAlone)->Apply(shapes);

void BM_RSEncodeScalar(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), r = static_cast<int>(state.range(1));
  Group g(k, r);
  const auto& t = ReedSolomon::tables();
  for (auto _ : state) {
    for (int i = 0; i < r; ++i) {
      uint8_t* out = g.outs[static_cast<size_t>(i)];
      // The loop below accumulates with XOR, so without clearing, the previous iteration's repair
      // would mix into this one.
      std::fill(out, out + kLength, 0);
      for (int c = 0; c < k; ++c) {
        // The flat table holds 256 products per coefficient: coefficient 3 has its row at 768 to
        // 1023, indexed by the data byte.
        const uint8_t* row = &t.multiplication[size_t{ReedSolomon::coefficient(i, c)} * 256];
        const uint8_t* in = g.in[static_cast<size_t>(c)];
        for (int p = 0; p < kLength; ++p) out[p] ^= row[in[p]];
      }
    }
    benchmark::DoNotOptimize(g.out[0].data());
  }
  setThroughput(state);
}
BENCHMARK(BM_RSEncodeScalar)->Apply(shapes);

// Rebuild r lost data fragments (the first r) from the r repairs.
void BM_RSRebuildOurs(benchmark::State& state) {
  // No more than k fragments can be lost, so k = 4 with r = 10 runs with r = 4.
  const int k = static_cast<int>(state.range(0)), r = static_cast<int>(std::min(state.range(1), state.range(0)));
  Group g(k, r);
  ReedSolomon::encode(g.in, g.rows, g.outs, kLength);
  std::vector<ReedSolomon::Repair> repairs;
  for (int i = 0; i < r; ++i) repairs.push_back({i, g.out[static_cast<size_t>(i)].data()});
  std::vector<const uint8_t*> fragments = g.in;
  std::vector<std::vector<uint8_t>> rebuilt(static_cast<size_t>(k), std::vector<uint8_t>(kLength));
  std::vector<uint8_t*> outs(static_cast<size_t>(k));
  for (int c = 0; c < r; ++c) {
    // A null entry marks a lost fragment and has an output buffer at the same index; surviving
    // fragments keep a null output. Only the pointer copy is changed, so g.data keeps the
    // originals for the comparison below.
    fragments[static_cast<size_t>(c)] = nullptr;
    outs[static_cast<size_t>(c)] = rebuilt[static_cast<size_t>(c)].data();
  }
  for (auto _ : state) {
    const bool ok = ReedSolomon::rebuild(fragments, repairs, outs, kLength);
    benchmark::DoNotOptimize(ok);
  }
  // r is at least 1 in every shape, so fragment 0 is always among those lost.
  if (rebuilt[0] != g.data[0]) state.SkipWithError("rebuild mismatch");
  setThroughput(state);
}
BENCHMARK(BM_RSRebuildOurs)->Apply(shapes);

}  // namespace
}  // namespace halvern::media_transport

// Datagram encode and decode, ns per datagram, against a plain memcpy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "viewer-protocol/Datagram.hpp"

namespace halvern::viewer_protocol {
namespace {

// Times encoding and decoding of three sample datagrams: a video fragment, a feedback report and a
// batch of input events. The benchmark argument, 0 to 2, picks the sample and its label, and each
// run reports throughput over the encoded size. Decode and memcpy encode their sample once before
// timing, so both work on the bytes that encode produces.
Datagram videoFragment() {
  return Datagram::Video{{1, 42, 3, 10, VideoFlags::keyframe, 123456, 0}, base::Bytes(1100, 0xAB)};
}

Datagram feedback64() {
  TransportFeedback f{100, 200000, 180, 50, 0x5, 1200, 2, 0, {}, 99};
  // Sample i pairs i * 1000 with a value 7,000 higher, so the last holds 63,000 and 70,000.
  for (uint32_t i = 0; i < 64; ++i) f.samples.push_back({i * 1000, i * 1000 + 7000});
  return f;
}

Datagram inputBatch() {
  // The label promises eight events, so change it along with this list.
  Datagram::InputBatch b{77, {}};
  b.events.push_back(InputEvent::Key{0x24, true, ModifierFlags::shift});
  b.events.push_back(InputEvent::Text{"hello"});
  b.events.push_back(InputEvent::MouseAbsolute{0.5f, 0.25f});
  b.events.push_back(InputEvent::MouseRelative{3.0f, -2.0f});
  b.events.push_back(InputEvent::Button{MouseButton::left, true});
  b.events.push_back(InputEvent::Scroll{0, -12, ScrollPhase::changed, ScrollPhase::none, true});
  b.events.push_back(PointerState{5, 77, 1, PointerState::AbsoluteMotion{0.5f, 0.5f}});
  b.events.push_back(InputEvent::ReleaseAll{});
  return b;
}

// Uses the same numbering as label(); a new case needs both switches and a wider DenseRange.
Datagram sample(int which) {
  switch (which) {
    case 0: return videoFragment();
    case 1: return feedback64();
    default: return inputBatch();
  }
}

const char* label(int which) {
  switch (which) {
    case 0: return "video 1100 B";
    case 1: return "feedback 64 samples";
    default: return "input batch 8 events";
  }
}

void BM_DatagramEncode(benchmark::State& state) {
  const Datagram d = sample(static_cast<int>(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = d.encoded();
    // Kept for the byte count after the loop, since the encoded size is known only once a datagram
    // has been encoded.
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetLabel(label(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DatagramEncode)->DenseRange(0, 2);

void BM_DatagramDecode(benchmark::State& state) {
  const base::Bytes bytes = *sample(static_cast<int>(state.range(0))).encoded();
  for (auto _ : state) {
    auto d = Datagram::decode(bytes);
    // Passing the address forces the decoded object into memory, so the decoding cannot be
    // optimised away.
    benchmark::DoNotOptimize(&d);
  }
  state.SetLabel(label(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DatagramDecode)->DenseRange(0, 2);

// A fresh buffer of the same size, filled by memcpy: the floor for both.
void BM_DatagramMemcpy(benchmark::State& state) {
  const base::Bytes bytes = *sample(static_cast<int>(state.range(0))).encoded();
  for (auto _ : state) {
    // Allocated inside the loop so that the floor includes the cost of a new buffer.
    base::Bytes copy(bytes.size());
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(label(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DatagramMemcpy)->DenseRange(0, 2);

}  // namespace
}  // namespace halvern::viewer_protocol

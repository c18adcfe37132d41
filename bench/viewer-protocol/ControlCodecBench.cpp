// Control codec decoding and frame accumulation, each against a plain memcpy
// of the same bytes and against the JSON library's own parse of the same
// body, so the cost of our layer shows as a ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/FrameAccumulator.hpp"
#include "viewer-protocol/StreamFraming.hpp"
#include "viewer-protocol/tests/ControlMessageSamples.hpp"

namespace halvern::viewer_protocol {
namespace {

// Measures how long control bodies take to decode and how long a byte stream takes to split into
// frames. Three bodies of around a mebibyte and a list of small ones are encoded before timing
// starts, then each goes through the codec, the bare JSON parser and memcpy. The large cases share
// an index from 0 to 2 that picks both the body and its label. The frame benchmarks feed a stream
// of tiny frames to a fresh accumulator, either whole or in slices, and drain it after each
// append.
constexpr std::size_t kMebibyte = 1 << 20;

base::Bytes bodyOf(const ControlMessage& message) {
  // A sample that cannot be encoded stops the run here, through value(), rather than being timed
  // as an empty body.
  const std::string body = ControlCodec::encodeBody(message).value();
  return base::Bytes(body.begin(), body.end());
}

// Clipboard text just under the frame limit: mostly prose with the escapes
// real text has (quotes, line breaks, solidus, non-ASCII).
base::Bytes textBody() {
  const std::string line = "The quick \"brown\" fox / jumps over the lazy dog \xE2\x80\x94 caf\xC3\xA9 42.\n";
  std::string text;
  while (text.size() + line.size() < kMebibyte - 1024) text += line;
  // The loop above keeps the text below 1,047,552 bytes, counted before JSON escaping lengthens
  // the quotes and line breaks.
  return bodyOf(ControlMessage::clipboardText{{1, 0, 1, text}});
}

// A cursor picture whose base64 fills the body: one long string.
base::Bytes binaryBody() {
  // Base64 turns 3 bytes into 4 characters, so 785,664 bytes become 1,047,552 characters and leave
  // 1,024 for the rest of the body.
  base::Bytes png((kMebibyte - 1024) / 4 * 3);
  // 131 is odd, so the low byte runs through all 256 values before it repeats, which gives the
  // base64 varied characters.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 131);
  return bodyOf(ControlMessage::cursorShape{{7, png, 1, 1, 2}});
}

// Many small structures: a display list of a few thousand displays.
base::Bytes structuredBody() {
  DisplayList list;
  while (list.displays.size() < 9000) {
    // Read before the push, so ids run from 0 to 8999 and only display 0 gets the final true.
    const auto n = static_cast<uint32_t>(list.displays.size());
    list.displays.push_back({n, "Display " + std::to_string(n), 3840, 2160, 1.5, n == 0});
  }
  return bodyOf(ControlMessage::displayList{list});
}

std::vector<base::Bytes> smallBodies() {
  using M = ControlMessage;
  return {bodyOf(M::hello{testing_support::sampleHello()}),
          bodyOf(M::helloAck{testing_support::sampleHelloAck()}),
          bodyOf(M::requestKeyframe{KeyframeReason::frameLost}),
          bodyOf(M::sessionEnd{SessionEndReason::user}),
          bodyOf(M::displaySwitched{{3, 1, DisplaySwitched::Status::switched}}),
          bodyOf(M::pairStatus{{PairState::waitingForCode, 3, 300, std::nullopt}}),
          bodyOf(M::clipboardOffer{{"text/plain"}, 4, 12}),
          bodyOf(M::pause{})};
}

const base::Bytes& body(int which) {
  // All three are built on the first call and kept. Callers take their reference before the timed
  // loop, so the encoding is not measured. The index is unchecked and must stay within 0 to 2, as
  // DenseRange(0, 2) ensures.
  static const base::Bytes bodies[] = {textBody(), binaryBody(), structuredBody()};
  return bodies[which];
}

void label(benchmark::State& state, int which) {
  // Same order as the array in body(), or results would carry the wrong name.
  static const char* const names[] = {"text 1MiB", "base64 1MiB", "structured 1MiB"};
  state.SetLabel(names[which]);
}

void BM_ControlDecode(benchmark::State& state) {
  const base::Bytes& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto message = ControlCodec::decode(b);
    // A rejected body would be timed as a quick failure, so the run is marked as an error instead.
    if (!message) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
  label(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ControlDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LibraryParse(benchmark::State& state) {
  const base::Bytes& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // No callback and no exceptions: bad input would give a discarded value, not a throw.
    auto json = base::Json::parse(b.begin(), b.end(), nullptr, false);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
  label(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LibraryParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const base::Bytes& b = body(static_cast<int>(state.range(0)));
  // Allocated once outside the loop, so only the copying is timed.
  base::Bytes copy(b.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), b.data(), b.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
  label(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Typical small messages, decoded one after another.
void BM_ControlDecodeSmall(benchmark::State& state) {
  // One iteration decodes the whole list, so the time shown is for all eight messages together.
  const auto bodies = smallBodies();
  std::size_t bytes = 0;
  for (const auto& b : bodies) bytes += b.size();
  for (auto _ : state) {
    for (const auto& b : bodies) {
      auto message = ControlCodec::decode(b);
      benchmark::DoNotOptimize(message);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // Counts messages, so the items-per-second figure reads as messages per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bodies.size()));
}
BENCHMARK(BM_ControlDecodeSmall);

void BM_LibraryParseSmall(benchmark::State& state) {
  const auto bodies = smallBodies();
  std::size_t bytes = 0;
  for (const auto& b : bodies) bytes += b.size();
  for (auto _ : state) {
    for (const auto& b : bodies) {
      // Same bodies and order as BM_ControlDecodeSmall, so the difference between the two is what
      // the codec adds to parsing.
      auto json = base::Json::parse(b.begin(), b.end(), nullptr, false);
      benchmark::DoNotOptimize(json);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bodies.size()));
}
BENCHMARK(BM_LibraryParseSmall);

void BM_MemcpySmall(benchmark::State& state) {
  const auto bodies = smallBodies();
  std::size_t bytes = 0;
  for (const auto& b : bodies) bytes += b.size();
  // Must be at least as long as the longest small body, since memcpy checks no bounds. Raise it
  // when adding a larger sample.
  base::Bytes copy(4096);
  for (auto _ : state) {
    for (const auto& b : bodies) {
      std::memcpy(copy.data(), b.data(), b.size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bodies.size()));
}
BENCHMARK(BM_MemcpySmall);

// A stream of 3-byte frames (7 bytes each with the length) of about n bytes.
base::Bytes tinyFrames(std::size_t n) {
  base::Bytes stream;
  // The loop stops at the first size of n or more, so a 7-byte frame can overshoot by at most 6
  // bytes. For n = 262,144 it makes 37,450 frames, 262,150 bytes, and the spare 8 avoid a
  // reallocation.
  stream.reserve(n + 8);
  for (uint32_t i = 0; stream.size() < n; ++i) {
    // The first byte follows the counter and wraps after 256 frames, so neighbouring frames
    // differ.
    const base::Bytes frame = StreamFraming::frame(base::Bytes{static_cast<uint8_t>(i), 1, 2}).value();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// One append of the whole stream, then every frame taken out. Linear: the
// time per byte stays flat from 256 KiB to 4 MiB.
void BM_FrameAccumulatorTinyFrames(benchmark::State& state) {
  const base::Bytes stream = tinyFrames(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    FrameAccumulator accumulator;
    accumulator.append(stream);
    std::size_t frames = 0;
    // Two levels of result: a false outer one ends the loop, and an empty inner one means no
    // complete frame is ready.
    while (auto next = accumulator.next()) {
      if (!*next) break;
      ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetComplexityN(static_cast<int64_t>(stream.size()));
}
// Doubling gives five sizes, and Complexity fits their times to a straight line in the stream
// length.
BENCHMARK(BM_FrameAccumulatorTinyFrames)->RangeMultiplier(2)->Range(256 << 10, 4 << 20)->Complexity(benchmark::oN);

// The same stream arriving in 1,400-byte slices, taken out after each.
void BM_FrameAccumulatorSlices(benchmark::State& state) {
  const base::Bytes stream = tinyFrames(kMebibyte);
  // Exactly 200 frames of 7 bytes, so each slice ends on a frame boundary and no partial frame is
  // carried over.
  constexpr std::size_t kSlice = 1400;
  for (auto _ : state) {
    FrameAccumulator accumulator;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += kSlice) {
      // The stream is 1,048,579 bytes, so the last slice is cut to the remaining 1,379.
      accumulator.append(base::ByteView(stream).subspan(at, std::min(kSlice, stream.size() - at)));
      while (auto next = accumulator.next()) {
        if (!*next) break;
        ++frames;
      }
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameAccumulatorSlices);

void BM_MemcpyTinyFrames(benchmark::State& state) {
  // The same stream as BM_FrameAccumulatorSlices, so the two throughputs compare directly.
  const base::Bytes stream = tinyFrames(kMebibyte);
  base::Bytes copy(stream.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyTinyFrames);

}  // namespace
}  // namespace halvern::viewer_protocol

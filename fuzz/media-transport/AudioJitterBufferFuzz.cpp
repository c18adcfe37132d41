// Feeds an AudioJitterBuffer the audio datagrams a hostile sender could
// write, raw or built field by field, interleaved with clock steps, output
// ticks, epoch changes and reports. Insert and pull must allocate nothing,
// a played packet is never longer than the buffer keeps, the target stays
// within its configured bounds and no counter goes negative.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "media-transport/AudioJitterBuffer.hpp"
#include "viewer-protocol/AudioDatagram.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace {

using halvern::media_transport::AudioJitterBuffer;
using halvern::viewer_protocol::AudioDatagram;
using halvern::viewer_protocol::ByteReader;
using halvern::base::Bytes;
using halvern::base::ByteView;
using halvern::viewer_protocol::ByteWriter;

// Only this thread's allocations count: libFuzzer's own threads allocate too.
thread_local bool counting = false;
int64_t allocations = 0;

void onMalloc(const volatile void*, size_t) {
  if (counting) ++allocations;
}
void onFree(const volatile void*) {}

// Runs f and traps if it allocated.
template <typename F>
void withoutAllocation(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  if (allocations != 0) __builtin_trap();
}

void check(const AudioJitterBuffer& b) {
  const auto& c = b.config();
  const int64_t target = b.targetMicros() - b.syncExtraMicros();
  if (target < c.minTargetMicros || target > c.maxTargetMicros) __builtin_trap();
  if (!std::isfinite(b.rateAdjustmentPPM())) __builtin_trap();
  const auto& s = b.statistics();
  for (int64_t v : {s.datagrams, s.played, s.recovered, s.concealed, s.late, s.underruns, s.droppedForShrink,
                    s.insertedForGrowth, s.rebuffers, s.otherEpoch, s.malformed}) {
    if (v < 0) __builtin_trap();
  }
  if (s.recovered > s.played) __builtin_trap();
}

constexpr std::array<int64_t, 6> kFrameMicros{2'500, 5'000, 10'000, 20'000, 40'000, 60'000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t frameMicros = kFrameMicros[data[0] % kFrameMicros.size()];
  AudioJitterBuffer buffer({}, frameMicros);
  ByteReader in(ByteView(data + 1, size - 1));
  uint64_t now = 1'000'000;
  Bytes datagram;
  datagram.reserve(8192);

  const auto pull = [&] {
    withoutAllocation([&] {
      buffer.pull(now, [&](const AudioJitterBuffer::Playout& p) {
        if (const auto* packet = std::get_if<AudioJitterBuffer::Playout::Packet>(&p.value)) {
          if (packet->bytes.size() > AudioJitterBuffer::kMaxPacketBytes) __builtin_trap();
        }
      });
    });
  };

  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    switch (op % 7) {
      case 0: {  // a raw datagram
        auto length = in.u16();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        withoutAllocation([&] { (void)buffer.insert(*bytes, now); });
        break;
      }
      case 1: {  // a datagram built from fields
        auto f = in.view(8);
        if (!f) return 0;
        const uint8_t* b = f->data();
        AudioDatagram d;
        d.header.discontinuity = (op & 0x80) != 0;
        d.header.epoch = b[0] & 3;
        d.header.frameUnits = static_cast<uint8_t>(b[1] % 24);
        d.header.seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
        d.header.captureMicros = static_cast<uint32_t>(now) + static_cast<uint32_t>(b[4] << 8 | b[5]) * 64u;
        d.header.videoLagMicros = b[6];
        for (int k = 0; k < (b[7] & 3) + 1; ++k) {
          const size_t n = (b[7] >> 2) * (op & 0x40 ? 40u : 1u) + static_cast<size_t>(k);
          d.packets.emplace_back(n, static_cast<uint8_t>(k));
        }
        ByteWriter w;
        if (!d.encode(w)) break;
        datagram = std::move(w).bytes();
        withoutAllocation([&] { (void)buffer.insert(datagram, now); });
        break;
      }
      case 2: {  // time passes
        auto step = in.u16();
        if (!step) return 0;
        now += uint64_t{*step} * (op & 0x80 ? 100 : 1);
        break;
      }
      case 3: pull(); break;
      case 4:  // output ticks at the frame rate
        for (int k = 0; k < (op >> 3) + 1; ++k) {
          now += static_cast<uint64_t>(frameMicros);
          pull();
        }
        break;
      case 5: {
        const auto report = buffer.makeReport(op, -static_cast<int64_t>(op));
        (void)report;
        break;
      }
      default:
        if (op & 0x80) buffer.setEpoch(std::nullopt);
        buffer.setSyncExtraMicros((op >> 3) * 1000);
        break;
    }
    check(buffer);
  }
  return 0;
}

// Feeds a FeedbackBuilder the datagrams a hostile sender could write, raw or
// as video and repair fields, with losses and reports in between. The
// highest frame only moves forward, a report carries at most maxSamples
// samples and only losses within 63 frames behind its highest, the jitter
// stays finite and non-negative, and every report survives its encoding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>

#include "media-transport/FeedbackBuilder.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace {

using halvern::media_transport::FeedbackBuilder;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;
using halvern::viewer_protocol::TransportFeedback;

// Serial distance from b to a: the unsigned subtraction wraps, so diff(5, 0xFFFFFFFE) is 7 and a
// number just past the wrap still counts as newer.
int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FeedbackBuilder builder;
  ByteReader in(ByteView(data, size));
  uint32_t now = 0xFFFF'0000u;  // the viewer's clock wraps early
  uint32_t base = 0;
  // Set once a first send has gone to the builder. The forward-only check waits for it, since the
  // first frame may have any number.
  bool seen = false;
  // Mirrors the noteLost calls since the last report that was made; a report may mark only these
  // frames as lost.
  std::set<uint32_t> lostSinceReport;

  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    const uint32_t highestBefore = builder.highest();
    const bool wasSeen = seen;
    switch (op % 7) {
      case 0: {  // a raw datagram
        auto length = in.u16();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        if (auto d = Datagram::decode(*bytes)) {
          const auto* v = std::get_if<Datagram::Video>(&d->value);
          // Resent copies do not set seen, so they alone never arm the check on highest().
          if (v && !v->header.flags.contains(halvern::viewer_protocol::VideoFlags::retransmission)) seen = true;
          builder.observe(*d, now, static_cast<int64_t>(bytes->size()));
        }
        break;
      }
      case 1: {  // a first send
        auto f = in.view(4);
        if (!f) return 0;
        const uint8_t* b = f->data();
        // The send time lies up to 65535 * 8 = 524,280 units before now, modulo 2^32. The size
        // runs from -16 to 2024, so negative and zero sizes are reached too.
        builder.onDatagram(base + b[0], now - static_cast<uint32_t>(b[1] << 8 | b[2]) * 8u, now,
                           static_cast<int64_t>(b[3]) * 8 - 16);
        seen = true;
        break;
      }
      case 2: {
        auto f = in.view(2);
        if (!f) return 0;
        builder.onRepairDatagram(base + (*f)[0], now, (*f)[1]);
        break;
      }
      case 3: {
        auto f = in.u8();
        if (!f) return 0;
        builder.noteLost(base + *f);
        lostSinceReport.insert(base + *f);
        break;
      }
      case 4: {
        auto step = in.u16();
        if (!step) return 0;
        now += uint32_t{*step} * (op & 0x80 ? 1000u : 1u);
        break;
      }
      case 5: {
        auto jump = in.u32();
        if (!jump) return 0;
        base += *jump;
        break;
      }
      default: {
        auto report = builder.makeReport(now, op, op, op & 0x80 ? std::optional<uint32_t>(base) : std::nullopt);
        // Without a report the set is kept, as its losses may still show in the next one.
        if (!report) break;
        if (report->samples.size() > static_cast<size_t>(TransportFeedback::maxSamples)) __builtin_trap();
        if (report->highestFrameSeq != builder.highest()) __builtin_trap();
        for (uint32_t k = 0; k < 64; ++k) {
          // Bit k stands for frame highest - k, again modulo 2^32: with highest 2, bit 5 is frame
          // 0xFFFFFFFD.
          if ((report->lostFrameBitmap >> k & 1) && !lostSinceReport.contains(report->highestFrameSeq - k)) {
            __builtin_trap();
          }
        }
        // A loss may be reported once; showing it again without a new noteLost traps.
        lostSinceReport.clear();
        auto bytes = Datagram{*report}.encoded();
        if (!bytes) __builtin_trap();
        auto back = Datagram::decode(*bytes);
        if (!back || std::get<TransportFeedback>(back->value) != *report) __builtin_trap();
        break;
      }
    }
    // Uses the state from before the op, so the op that brings the first frame is exempt. An
    // unchanged number passes.
    if (wasSeen && diff(builder.highest(), highestBefore) < 0) __builtin_trap();
    if (!std::isfinite(builder.jitterMillis()) || builder.jitterMillis() < 0) __builtin_trap();
  }
  return 0;
}

// Drives AdaptiveFEC with sent frames, round trips and the viewer's reports
// as a hostile viewer could write them (decoded from the input or built
// from fields). The loss estimate stays within 0...1, the level within its
// table, every shape is usable; and whatever the input left behind, a long
// run of clean traffic afterwards brings the protection back to its lowest
// level, so no report can leave the sender stuck at full strength.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "media-transport/AdaptiveFEC.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace {

using halvern::media_transport::AdaptiveFEC;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;
using halvern::viewer_protocol::TransportFeedback;

void check(const AdaptiveFEC& fec, int64_t fragments) {
  if (!std::isfinite(fec.lossEstimate) || fec.lossEstimate < 0 || fec.lossEstimate > 1) __builtin_trap();
  if (fec.level < 0 || fec.level >= static_cast<int64_t>(AdaptiveFEC::levels.size())) __builtin_trap();
  const double target = fec.frameFailureTarget();
  if (!(target > 0 && target <= 0.05)) __builtin_trap();
  for (bool keyframe : {false, true}) {
    if (fec.groupSize(keyframe) < 1) __builtin_trap();
    const auto s = fec.shape(fragments, keyframe, true);
    if (s.groupSize < 1 || s.repairs < 1 || s.repairs > 32) __builtin_trap();
    if (fragments >= 1 && s.groupSize > AdaptiveFEC::maxReedSolomonGroup) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AdaptiveFEC fec;
  ByteReader in(ByteView(data, size));
  uint64_t now = 1'000'000;
  uint32_t base = 0;
  int64_t fragments = 1;

  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    switch (op % 6) {
      case 0: {  // a raw datagram; only reports count
        auto length = in.u16();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        auto d = Datagram::decode(*bytes);
        if (!d) break;
        if (const auto* fb = std::get_if<TransportFeedback>(&d->value)) fec.onFeedback(*fb, now);
        break;
      }
      case 1: {  // a report built from fields
        auto f = in.view(12);
        if (!f) return 0;
        const uint8_t* b = f->data();
        TransportFeedback fb;
        fb.highestFrameSeq = base + b[0];
        fb.receivedDatagrams = static_cast<uint16_t>(b[1] << 8 | b[2]);
        fb.intervalMillis = static_cast<uint16_t>(b[3]);
        for (int k = 0; k < 8; ++k) fb.lostFrameBitmap = fb.lostFrameBitmap << 8 | b[4 + k];
        fec.onFeedback(fb, now);
        break;
      }
      case 2: {
        auto f = in.view(3);
        if (!f) return 0;
        fec.noteSent(base + (*f)[0], static_cast<int64_t>((*f)[1]) * (op & 0x80 ? 16 : 1) - 2,
                     op & 0x40 ? std::nullopt : std::optional<uint64_t>(now - (*f)[2] * 1000u));
        fragments = (*f)[1];
        break;
      }
      case 3: {
        auto rtt = in.u32();
        if (!rtt) return 0;
        fec.noteRoundTrip(*rtt);
        break;
      }
      case 4: {
        auto step = in.u16();
        if (!step) return 0;
        now += uint64_t{*step} * (op & 0x80 ? 1000 : 10);
        break;
      }
      default: {
        auto jump = in.u32();
        if (!jump) return 0;
        base += *jump;
        break;
      }
    }
    check(fec, fragments);
  }

  // Clean traffic: one frame of 100 datagrams per 100 ms report, all received.
  uint32_t h = fec.lastHighest.value_or(0) + 1;
  for (int i = 0; i < 300; ++i, ++h) {
    now += 100'000;
    fec.noteSent(h, 100, now - 20'000);
    TransportFeedback fb;
    fb.highestFrameSeq = h;
    fb.receivedDatagrams = 100;
    fb.intervalMillis = 100;
    fec.onFeedback(fb, now);
    check(fec, 100);
  }
  if (fec.level != 0 || fec.lossEstimate >= AdaptiveFEC::raiseAt[0] * AdaptiveFEC::relax) __builtin_trap();
  return 0;
}

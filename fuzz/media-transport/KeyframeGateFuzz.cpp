// Drives a KeyframeGate with key frame requests, sent key frames and the
// viewer's reports as a hostile viewer could write them. A report asks for
// a key frame at most once per key frame sent and only after a refusal;
// and whatever came before, a request is forced once the pending and
// spacing times have passed, so no report can block key frames for good.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "media-transport/KeyframeGate.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace {

using halvern::media_transport::KeyframeGate;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;
using halvern::viewer_protocol::KeyframeReason;
using halvern::viewer_protocol::TransportFeedback;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  KeyframeGate gate;
  gate.receiverAcknowledges = (data[0] & 1) != 0;
  ByteReader in(ByteView(data + 1, size - 1));
  uint64_t now = 1'000'000;
  uint32_t base = 0;
  bool askedSinceKeyframe = false;  // a report already asked since the last key frame
  bool refusedSinceKeyframe = false;

  const auto feedback = [&](const TransportFeedback& fb) {
    const bool force = gate.noteFeedback(fb);
    if (force && (askedSinceKeyframe || !refusedSinceKeyframe)) __builtin_trap();
    if (force) {
      askedSinceKeyframe = true;
      refusedSinceKeyframe = false;
    }
  };

  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    switch (op % 6) {
      case 0: {
        auto length = in.u16();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        auto d = Datagram::decode(*bytes);
        if (!d) break;
        if (const auto* fb = std::get_if<TransportFeedback>(&d->value)) feedback(*fb);
        break;
      }
      case 1: {
        auto f = in.view(9);
        if (!f) return 0;
        const uint8_t* b = f->data();
        TransportFeedback fb;
        fb.highestFrameSeq = base + b[0];
        for (int k = 0; k < 8; ++k) fb.lostFrameBitmap = fb.lostFrameBitmap << 8 | b[1 + k];
        if (op & 0x80) fb.ackFrameSeq = base;
        feedback(fb);
        break;
      }
      case 2: {
        const auto reason = static_cast<KeyframeReason>((op >> 3) % 4);
        const int64_t refusedBefore = gate.refused;
        const bool force = gate.shouldForce(reason, now);
        if (force == (gate.refused != refusedBefore)) __builtin_trap();
        if (!force && gate.refusedSinceKeyframe) refusedSinceKeyframe = true;
        break;
      }
      case 3: {
        auto f = in.u8();
        if (!f) return 0;
        if (op & 0x80) {
          gate.keyframeSent(now);
        } else {
          gate.keyframeSent(base + *f, now);
        }
        askedSinceKeyframe = false;
        refusedSinceKeyframe = false;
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
    if (gate.refused < 0) __builtin_trap();
    KeyframeGate later = gate;
    const uint64_t wait = std::max(gate.minIntervalMicros, gate.pendingTimeoutMicros);
    if (!later.shouldForce(KeyframeReason::frameLost, now + wait)) __builtin_trap();
  }
  return 0;
}

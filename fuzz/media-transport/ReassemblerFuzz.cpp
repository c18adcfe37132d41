// Feeds a Reassembler the datagrams a hostile sender could write, decoded
// from the input or built field by field (so repair groups, wrap-around and
// jumps are reached quickly), interleaved with time steps, expiry, NACKs
// and key-frame checks. The record count and byte bounds must hold after
// every datagram, frames come out in serial order, NACKs stay within their
// cap and counters never go negative. Order is checked against the
// reassembler's cursor, which lost frames move too: serial comparison is
// not transitive across two jumps of more than 2^31 frames.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media-transport/Reassembler.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/Nack.hpp"

namespace {

using halvern::media_transport::Reassembler;
using halvern::media_transport::ReassemblyEvent;
using halvern::viewer_protocol::ByteReader;
using halvern::base::Bytes;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;
using halvern::viewer_protocol::VideoFlags;

struct Checker {
  std::optional<uint32_t> last;  // the newest frame delivered or given up

  void events(const std::vector<ReassemblyEvent>& events) {
    for (const auto& e : events) {
      if (const auto* f = e.frame()) {
        if (last && static_cast<int32_t>(f->frameSeq - *last) <= 0) __builtin_trap();
        if (f->recoveredFragments < 0) __builtin_trap();
        last = f->frameSeq;
      } else if (const auto* lost = e.lost()) {
        if (!last || static_cast<int32_t>(lost->frameSeq - *last) > 0) last = lost->frameSeq;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reassembler::Config config;
  config.maxPendingFrames = 8;
  config.maxPendingBytes = 1 << 20;
  Reassembler r(config);
  Checker check;
  uint64_t now = 1'000'000;
  uint32_t base = 0;
  ByteReader in(ByteView(data, size));

  while (!in.isAtEnd()) {
    const uint8_t op = *in.u8();
    std::optional<Datagram> datagram;
    switch (op % 8) {
      case 0: {  // raw bytes through the decoder
        auto length = in.u8();
        if (!length) return 0;
        auto bytes = in.view(std::min<int64_t>(*length, in.remaining()));
        if (!bytes) return 0;
        if (auto d = Datagram::decode(*bytes)) datagram = std::move(*d);
        break;
      }
      case 1: {  // a video fragment, fields from the input
        auto f = in.view(6);
        if (!f) return 0;
        const uint8_t* b = f->data();
        Datagram::Video v;
        v.header.frameSeq = base + b[0];
        v.header.fragmentCount = static_cast<uint16_t>(b[1] % 40 + (op & 0x80 ? 60000 : 0));
        v.header.fragmentIndex = static_cast<uint16_t>(b[2] % 48);
        v.header.flags = VideoFlags{b[3]};
        v.header.fecGroup = static_cast<uint8_t>(b[4] % 8);
        v.header.sendTimeMicros = static_cast<uint32_t>(now);
        v.payload.assign(static_cast<size_t>(b[5]) * (op & 0x40 ? 64 : 1), b[0]);
        datagram = Datagram{std::move(v)};
        break;
      }
      case 2: {  // a repair, fields from the input
        auto f = in.view(8);
        if (!f) return 0;
        const uint8_t* b = f->data();
        Datagram::Fec x;
        x.header.frameSeq = base + b[0];
        x.header.frameFragmentCount = static_cast<uint16_t>(b[1] % 40);
        x.header.firstFragment = static_cast<uint16_t>(b[2] % 40);
        x.header.groupSize = static_cast<uint16_t>(b[3] % 40);
        x.header.repairIndex = static_cast<uint8_t>(b[4] % 36);
        x.header.fecGroup = static_cast<uint8_t>(b[5] % 8);
        x.header.lastLength = b[6];
        x.header.lengthXor = static_cast<uint16_t>(b[6] * 3);
        x.header.flags = VideoFlags{static_cast<uint8_t>(op)};
        x.parity.assign(b[7], b[0]);
        datagram = Datagram{std::move(x)};
        break;
      }
      case 3: {
        auto step = in.u16();
        if (!step) return 0;
        now += uint64_t{*step} * (op & 0x80 ? 1000 : 1);
        break;
      }
      case 4: check.events(r.expire(now)); break;
      case 5:
        if (auto nack = r.makeNack(now)) {
          if (nack->entries.empty() || nack->entries.size() > halvern::viewer_protocol::Nack::maxEntries) {
            __builtin_trap();
          }
        }
        break;
      case 6: {
        auto jump = in.u32();
        if (!jump) return 0;
        base += *jump;
        break;
      }
      default:
        (void)r.keyframeRequestDue(now);
        if (op & 0x10) r.observeRTT(op * 1000u);
        if (op & 0x20) r.resetReference();
        break;
    }
    if (datagram) {
      check.events(r.receive(std::move(*datagram), now));
      if (r.pendingFrames() > config.maxPendingFrames) __builtin_trap();
      if (r.pendingBytes() > config.maxPendingBytes) __builtin_trap();
    }
  }
  const auto& s = r.statistics();
  if (s.framesDelivered < 0 || s.framesLost < 0 || s.fragmentsRecovered < 0 || s.lateDatagrams < 0 ||
      s.nacksSent < 0 || s.retransmissionsReceived < 0) {
    __builtin_trap();
  }
  return 0;
}

// Drives a FrameSender with frames and with the viewer's datagrams (NACKs
// and feedback) as a hostile viewer could write them, in an order chosen by
// the input. Everything resent must be a stored video datagram marked as a
// resent copy; counters never go negative. The retransmit arena is kept
// small (a few frames) so each input does not zero megabytes, and so that
// overwriting old entries is reached; frames stay small for the same speed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media-transport/FrameSender.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace {

using halvern::media_transport::DatagramPath;
using halvern::media_transport::FrameSender;
using halvern::media_transport::PathResult;
using halvern::media_transport::TransportRoute;
using halvern::viewer_protocol::ByteReader;
using halvern::base::Bytes;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;

class CheckingPath final : public DatagramPath {
 public:
  using DatagramPath::send;
  int64_t size = 1200;
  std::optional<int64_t> queued;

  int64_t maxDatagramSize() const override { return size; }
  int64_t sendBufferSpace() override { return int64_t{1} << 30; }
  PathResult send(ByteView) override { return {}; }
  // Only resends arrive as byte strings.
  PathResult send(Bytes datagram) override {
    auto d = Datagram::decode(datagram);
    if (!d) __builtin_trap();
    const auto* video = std::get_if<Datagram::Video>(&d->value);
    if (!video || !video->header.flags.contains(halvern::viewer_protocol::VideoFlags::retransmission)) __builtin_trap();
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return queued; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto path = std::make_shared<CheckingPath>();
  uint64_t now = 1'000'000;
  halvern::media_transport::RetransmitConfig retransmit;
  retransmit.bufferBytes = 64 * 1024;
  retransmit.bufferSlots = 256;
  FrameSender sender(path, std::nullopt, true, retransmit, [&] { return now; });
  ByteReader r(ByteView(data, size));
  Bytes frame;
  size_t totalFrameBytes = 0;
  while (!r.isAtEnd()) {
    const uint8_t op = *r.u8();
    switch (op % 8) {
      case 0: {  // a frame of up to 8 KiB (1 KiB on tiny datagrams): more only repeats the packetizer's loop
        auto length = r.u16();
        if (!length) return 0;
        frame.assign(*length % (path->size < 400 ? 1025 : 8193), static_cast<uint8_t>(op));
        // 128 KiB of frames per input are enough to wrap the small arena.
        if ((totalFrameBytes += frame.size()) > 128 * 1024) break;
        (void)sender.send(frame, (op & 0x10) != 0, false, 0, (op & 0x20) != 0);
        break;
      }
      case 1: {  // a viewer datagram
        auto length = r.u16();
        if (!length) return 0;
        auto bytes = r.view(std::min<int64_t>(*length, r.remaining()));
        if (!bytes) return 0;
        auto d = Datagram::decode(*bytes);
        if (!d) break;
        if (const auto* nack = std::get_if<halvern::viewer_protocol::Nack>(&d->value)) sender.retransmit(*nack);
        if (const auto* fb = std::get_if<halvern::viewer_protocol::TransportFeedback>(&d->value)) sender.onFeedback(*fb);
        break;
      }
      case 2: {
        auto step = r.u32();
        if (!step) return 0;
        now += *step;
        break;
      }
      case 3: {
        auto millis = r.u16();
        if (!millis) return 0;
        sender.setInFlightLimit(op & 0x10 ? std::nullopt : std::optional<double>(*millis));
        break;
      }
      case 4: {
        auto rate = r.u32();
        if (!rate) return 0;
        sender.setPacing(static_cast<double>(*rate) * 8, 30, op & 0x0F);
        break;
      }
      case 5: sender.setRoute(op & 0x10 ? TransportRoute::relay : TransportRoute::direct); break;
      case 6: {
        auto q = r.u32();
        if (!q) return 0;
        path->queued = op & 0x10 ? std::nullopt : std::optional<int64_t>(*q);
        (void)sender.isBacklogged();
        break;
      }
      default: {
        auto s = r.u16();
        if (!s) return 0;
        path->size = *s;
        sender.refreshDatagramSize();
        break;
      }
    }
  }
  const auto st = sender.statistics();
  if (st.framesSent < 0 || st.bytesSent < 0 || st.repairBytesSent < 0 || st.bytesRetransmitted < 0) __builtin_trap();
  return 0;
}

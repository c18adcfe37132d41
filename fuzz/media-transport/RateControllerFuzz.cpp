// Drives a RateController with the feedback a hostile or broken viewer
// could send (decoded from the input or built field by field, so wrapping
// stamps, frame jumps and absurd counts are reached quickly), interleaved
// with sent and skipped frames, ticks, route changes, probes and the start
// phase. The target must stay finite and within its bounds after every
// call, and every derived rate finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media-transport/RateController.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace {

using halvern::media_transport::RateController;
using halvern::media_transport::TransportRoute;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;
using halvern::viewer_protocol::Datagram;
using halvern::viewer_protocol::TransportFeedback;

void check(const RateController& c) {
  const double t = c.targetBitrate();
  if (!std::isfinite(t) || t < c.config().minBitrate || t > c.config().maxBitrate) __builtin_trap();
  if (!std::isfinite(c.videoBitrate()) || !std::isfinite(c.queueingDelayMillis())) __builtin_trap();
  if (c.lossFraction() < 0 || c.lossFraction() > 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(ByteView(data, size));
  RateController controller;
  double now = 1000;
  uint32_t frame = 0;
  while (!in.isAtEnd()) {
    const auto op = in.u8();
    if (!op) break;
    switch (*op % 9) {
      case 0: {  // a feedback datagram exactly as received
        const auto length = in.u8();
        if (!length) break;
        const auto bytes = in.view(*length);
        if (!bytes) break;
        if (auto decoded = Datagram::decode(*bytes)) {
          if (const auto* feedback = std::get_if<TransportFeedback>(&decoded->value)) {
            controller.onFeedback(*feedback, now);
          }
        }
        break;
      }
      case 1: {  // a feedback built from fields
        TransportFeedback f;
        const auto seq = in.u16();
        const auto received = in.u16();
        const auto interval = in.u8();
        const auto lost = in.u8();
        const auto send = in.u32();
        const auto arrival = in.u32();
        if (!seq || !received || !interval || !lost || !send || !arrival) break;
        f.highestFrameSeq = frame + *seq - 0x8000u;
        f.receivedDatagrams = *received;
        f.receivedBytes = uint32_t{*received} * 1100u;
        f.intervalMillis = *interval;
        f.lostFrameBitmap = uint64_t{*lost} * 0x0101'0101'0101'0101u;
        f.jitterMicros = *arrival % 100'000;
        f.samples.push_back({*send, *arrival});
        f.samples.push_back({*send + 16'000, *arrival + 16'000 + (*lost << 8)});
        controller.onFeedback(f, now);
        break;
      }
      case 2: {  // a sent frame
        const auto datagrams = in.u8();
        if (!datagrams) break;
        frame += 1;
        controller.noteSent(frame, *datagrams, int64_t{*datagrams} * 1150, now);
        break;
      }
      case 3: {
        const auto bytes = in.u16();
        if (bytes) (void)controller.noteSkipped(*bytes);
        break;
      }
      case 4: {  // time passes, the timer ticks
        const auto step = in.u16();
        if (!step) break;
        now += *step % 3000;
        (void)controller.tick(now);
        break;
      }
      case 5: {
        const auto route = in.u8();
        if (route)
          controller.setRoute(*route % 2 ? TransportRoute::relay : TransportRoute::direct, now,
                              static_cast<uint32_t>(now * 1000));
        break;
      }
      case 6: {
        if (auto probe = controller.startProbe(now, true, std::nullopt)) {
          if (!(probe->bitsPerSecond > 0) || !(probe->millis > 0)) __builtin_trap();
        }
        (void)controller.probeRate(now);
        break;
      }
      case 7: {
        const auto verdict = controller.startVerdict(now);
        controller.settleStart(verdict == RateController::StartVerdict::fast, now);
        break;
      }
      case 8: {
        const auto audio = in.u16();
        if (!audio) break;
        controller.reserveAudio(*audio * 100.0);
        controller.setRepairOverhead(*audio / 65535.0);
        break;
      }
    }
    check(controller);
  }
  return 0;
}

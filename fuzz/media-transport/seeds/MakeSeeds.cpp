// Writes the seed inputs of the media-transport fuzz targets: op streams
// whose datagrams come from our own sender and encoders (a FrameSender
// cutting frames into video and repair datagrams, audio datagrams with
// redundancy, transport reports, input batches and pointer states).
// Usage: media_transport_fuzz_seeds <fuzz/corpus>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz/SeedFile.hpp"
#include "media-transport/FrameSender.hpp"
#include "viewer-protocol/AudioDatagram.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/InputBatch.hpp"
#include "viewer-protocol/PointerState.hpp"

namespace {

namespace mt = halvern::media_transport;
namespace vp = halvern::viewer_protocol;
using halvern::fuzz_seeds::Script;
using halvern::fuzz_seeds::writeSeed;

// Keeps each datagram it is handed, in order, and never pushes back: it reports room for 2^30
// bytes and nothing queued, so the sender sees no backlog here.
class RecordingPath final : public mt::DatagramPath {
 public:
  using DatagramPath::send;
  std::vector<halvern::base::Bytes> sent;
  int64_t maxDatagramSize() const override { return 1200; }
  int64_t sendBufferSpace() override { return int64_t{1} << 30; }
  mt::PathResult send(halvern::base::Bytes datagram) override {
    sent.push_back(std::move(datagram));
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return 0; }
};

// The datagrams of a few frames (a key frame first) as our sender cuts them.
std::vector<halvern::base::Bytes> videoDatagrams(int frames, size_t frameBytes) {
  // The path is shared with the sender, and this pointer keeps it readable once the frames are
  // cut.
  auto path = std::make_shared<RecordingPath>();
  uint64_t now = 1'000'000;
  // The clock lambda reads now by reference, so adding to now in the loop moves the sender's time.
  // Capturing by value would freeze it at the start.
  mt::FrameSender sender(path, 4, true, {}, [&] { return now; });
  for (int i = 0; i < frames; ++i) {
    // Sizes grow by 97 bytes per frame: 2500 gives 2500, 2597, 2694 and 2791. Each frame is filled
    // with its own index, so payloads tell frames apart.
    const halvern::base::Bytes frame(frameBytes + static_cast<size_t>(i) * 97, static_cast<uint8_t>(i));
    (void)sender.send(frame, i == 0, false, 0, false);
    now += 16'667;
  }
  return path->sent;
}

// A datagram that cannot be encoded ends the program with status 1, before its seed is written.
halvern::base::Bytes encoded(const vp::Datagram& d) {
  auto bytes = d.encoded();
  if (!bytes) std::exit(1);
  return *bytes;
}

// The counts follow from received: 90 datagrams give 99,000 bytes. The four samples are 16,667 µs
// apart and arrive a constant 20,000 µs after sending, so they show no growing delay.
vp::TransportFeedback report(uint32_t highest, uint64_t lost, uint16_t received) {
  vp::TransportFeedback fb;
  fb.highestFrameSeq = highest;
  fb.receivedBytes = received * 1100u;
  fb.receivedDatagrams = received;
  fb.intervalMillis = 100;
  fb.lostFrameBitmap = lost;
  fb.jitterMicros = 1500;
  for (uint32_t k = 0; k < 4; ++k) fb.samples.push_back({k * 16'667, k * 16'667 + 20'000});
  fb.ackFrameSeq = highest;
  return fb;
}

// Packet k stands for seq - k, newest first. With seq 10 and redundancy 2 the lengths are 63, 62
// and 61, filled with 10, 9 and 8. Near the start the remainder turns negative, so seq 0 with k =
// 1 gives 59 bytes of 255.
halvern::base::Bytes audioDatagram(uint16_t seq, uint32_t capture, int redundancy, uint8_t epoch) {
  vp::AudioDatagram d;
  d.header.epoch = epoch;
  d.header.frameUnits = 8;  // 20 ms
  d.header.seq = seq;
  d.header.captureMicros = capture;
  d.header.videoLagMicros = 300;
  for (int k = 0; k <= redundancy; ++k) d.packets.emplace_back(60 + (seq - k) % 7, static_cast<uint8_t>(seq - k));
  vp::ByteWriter w;
  if (!d.encode(w)) std::exit(1);
  return std::move(w).bytes();
}

void audioSeeds(const std::filesystem::path& corpus) {
  // The variant number is also the redundancy. Variant 1 drops seq 3, 8, 13 and so on, but the
  // next datagram still carries the dropped packet as its second one.
  for (int variant = 0; variant < 3; ++variant) {
    Script s;
    s.u8(3);  // 20 ms frames
    for (uint16_t seq = 0; seq < 40; ++seq) {
      const bool lost = variant == 1 && seq % 5 == 3;
      const bool swapped = variant == 2 && seq % 6 == 0;
      if (!lost) s.u8(0).block(audioDatagram(swapped ? seq + 1 : seq, 1'000'000 + seq * 20'000u, variant, 1));
      if (swapped) s.u8(0).block(audioDatagram(seq, 1'000'000 + seq * 20'000u, variant, 1));
      s.u8(2).u16(static_cast<uint16_t>(20'000 + (seq % 3) * 4'000));
      s.u8(3);
    }
    s.u8(5).u8(4 | 8 * 5);  // a report, then ticks
    static const char* names[] = {"steady", "lossy-redundant", "reordered"};
    writeSeed(corpus, "AudioJitterBufferFuzz", names[variant], s.bytes());
  }
}

void feedbackSeeds(const std::filesystem::path& corpus) {
  const auto video = videoDatagrams(4, 2500);
  Script s;
  for (size_t i = 0; i < video.size(); ++i) {
    s.u8(0).block(video[i]);
    s.u8(4).u16(300);
    // Op 6 follows each ninth datagram, first after index 8.
    if (i % 9 == 8) s.u8(6);
  }
  s.u8(3).u8(2).u8(6);
  writeSeed(corpus, "FeedbackBuilderFuzz", "sender-frames", s.bytes());
}

void fecSeeds(const std::filesystem::path& corpus) {
  Script s;
  for (uint32_t f = 0; f < 40; ++f) {
    s.u8(2).u8(static_cast<uint8_t>(f)).u8(24).u8(15);
    // A report follows frames 3, 7, 11 and so on. Every second one, from frame 7, has bits 0 and 2
    // set in its loss bitmap.
    if (f % 4 == 3) {
      s.u8(4).u16(10'000);
      s.u8(0).block(encoded(vp::Datagram{report(f, f % 8 == 7 ? 0b101 : 0, 90)}));
    }
  }
  writeSeed(corpus, "AdaptiveFECFuzz", "reports", s.bytes());
}

void keyframeSeeds(const std::filesystem::path& corpus) {
  Script s;
  // The target takes the lowest bit of the first byte as receiverAcknowledges, so this byte must
  // come before the ops.
  s.u8(1);             // the viewer acknowledges
  s.u8(3).u8(5);       // key frame 5 sent
  // Without the high bit the target multiplies the step by 10, so 1000 becomes 10,000 µs.
  s.u8(4).u16(1000);   // 10 ms
  // This must stay between the key frame and the report, since a report may ask for a key frame
  // only after a refusal.
  s.u8(2);             // a frame-lost request, refused
  // Bit 4 below the highest frame 9 means 9 - 4 = 5, the key frame sent above.
  s.u8(0).block(encoded(vp::Datagram{report(9, uint64_t{1} << 4, 40)}));  // frame 5 lost
  s.u8(2 | 8);         // a decoder-error request
  s.u8(4 | 0x80).u16(600);
  s.u8(2);
  writeSeed(corpus, "KeyframeGateFuzz", "lost-keyframe", s.bytes());
}

void inputSeeds(const std::filesystem::path& corpus) {
  Script s;
  for (uint32_t n = 1; n <= 6; ++n) {
    vp::InputBatch batch;
    // The sequence numbers come out as 1, 2, 4, 3, 5, 6.
    batch.seq = n == 3 ? 4 : n == 4 ? 3 : n;  // two swapped
    batch.events.emplace_back(vp::InputEvent::Key{static_cast<uint16_t>(0x20 + n), true, {}});
    batch.events.emplace_back(vp::InputEvent::Text{"ab"});
    batch.events.emplace_back(vp::InputEvent::Scroll{0, -3, vp::ScrollPhase::none, vp::ScrollPhase::none, false});
    auto body = batch.encoded();
    if (!body) std::exit(1);
    s.u8(0).block(*body);             // stream copy
    s.u8(0 | 0x80).block(*body);      // datagram copy
    vp::PointerState p;
    p.seq = n;
    // The state names the batch number after n, so the last one names 7 while the batches end at
    // 6.
    p.afterBatch = n + 1;
    // Odd n gives an absolute position and even n a relative move, such as (128, -64) for n = 2.
    p.motion = n % 2 ? vp::PointerState::Motion{vp::PointerState::AbsoluteMotion{0.25f, 0.75f}}
                     : vp::PointerState::Motion{vp::PointerState::RelativeMotion{static_cast<int32_t>(n) * 64, -64}};
    vp::ByteWriter w;
    p.encode(w);
    s.u8(2).raw(w.bytes());
  }
  s.u8(5);  // reset
  writeSeed(corpus, "InputSequencerFuzz", "batches-and-pointers", s.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  audioSeeds(corpus);
  feedbackSeeds(corpus);
  fecSeeds(corpus);
  keyframeSeeds(corpus);
  inputSeeds(corpus);
  return 0;
}

// Real Opus audio through the packetizer, a lossy jittery channel and the
// jitter buffer, decoded with libopus (its concealment where the buffer
// asks for it), measured against a clean decode of the same packets.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <queue>
#include <random>
#include <sstream>

#include "test-support/ChildProcess.hpp"
#include "media-transport/AudioJitterBuffer.hpp"
#include "media-transport/AudioPacketizer.hpp"
#include "media-transport/AudioRedundancyPolicy.hpp"

namespace halvern::media_transport {
namespace {

constexpr int kRate = 48'000;
constexpr int kFrameSamples = 480;  // 10 ms
// 480 samples at 48,000 Hz last 10,000 microseconds. The three constants must change together,
// since the channel clock, the jitter buffer and the decode calls rely on them agreeing.
constexpr uint64_t kFrameMicros = 10'000;

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

std::vector<int16_t> toneSweep(double seconds) {
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * kRate));
  double phase = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double f = 100.0 * std::pow(80.0, static_cast<double>(i) / static_cast<double>(pcm.size()));  // 100 Hz … 8 kHz
    // Adding up the phase keeps the wave continuous while the frequency moves; computing sin(2 *
    // pi * f * t) from the current f would sweep at the wrong rate.
    phase += 2 * std::numbers::pi * f / kRate;
    pcm[i] = static_cast<int16_t>(12'000 * std::sin(phase));
  }
  return pcm;
}

// Speech made by espeak-ng, resampled to 48 kHz mono by sox.
std::vector<int16_t> speech() {
  const std::string dir = testing::TempDir();
  const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
  const std::string cmd = "espeak-ng -w " + wav +
                          " 'the quick brown fox jumps over the lazy dog while the remote screen keeps playing' && "
                          "sox " + wav + " -r 48000 -c 1 -b 16 -e signed-integer -t raw " + raw;
  // A failed command gives an empty signal, which the size check in the test reports as "no
  // signal".
  if (!test_support::runShell(cmd).ok()) return {};
  std::ifstream in(raw, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Makes one mono packet per full 10 ms frame, so packet k covers the samples from k * 480. A
// shorter tail is dropped: 1,000 samples give two packets.
std::vector<Bytes> encode(const std::vector<int16_t>& pcm) {
  int err = 0;
  std::unique_ptr<OpusEncoder, EncoderDeleter> enc(opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err));
  EXPECT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(64'000));
  std::vector<Bytes> packets;
  uint8_t buffer[1276];
  for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    const int n = opus_encode(enc.get(), pcm.data() + at, kFrameSamples, buffer, sizeof buffer);
    EXPECT_GT(n, 0);
    // EXPECT_GT does not stop the test, so a negative error code is turned into an empty packet
    // instead of a range that ends before it starts.
    packets.emplace_back(buffer, buffer + std::max(n, 0));
  }
  return packets;
}

// The shares are fractions of all packets sent, not of the lost ones.
struct Result {
  double recoveredShare = 0;  // packets whose own datagram was lost, played from a repeat
  double concealedShare = 0;  // packets the decoder had to conceal
  double missingShare = 0;    // never output (buffering, rebuffering)
  double snrDb = 0;
  int64_t rebuffers = 0;
};

struct Arrival {
  uint64_t at;
  Bytes datagram;
  // Together with std::greater this puts the earliest arrival on top of the queue, so jitter can
  // make a later datagram overtake an earlier one.
  bool operator>(const Arrival& o) const { return at > o.at; }
};

// Simulates the whole path in 10 ms ticks: send packet k, deliver what has arrived, pull one
// playout and decode it, and on every tenth tick feed a report back to the redundancy policy. The
// results are then compared with a loss-free decode. The seed fixes the losses and delays, so a
// run can be repeated.
Result run(const std::vector<Bytes>& packets, double loss, uint64_t jitterMicros, uint32_t seed) {
  // The reference: every packet decoded in order.
  int err = 0;
  std::unique_ptr<OpusDecoder, DecoderDeleter> clean(opus_decoder_create(kRate, 1, &err));
  std::vector<std::vector<int16_t>> reference(packets.size(), std::vector<int16_t>(kFrameSamples));
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(opus_decode(clean.get(), packets[k].data(), static_cast<opus_int32>(packets[k].size()),
                          reference[k].data(), kFrameSamples, 0),
              kFrameSamples);
  }

  // Opus carries decoder state from one packet to the next, so the degraded stream needs its own
  // decoder to leave the reference untouched.
  std::unique_ptr<OpusDecoder, DecoderDeleter> dec(opus_decoder_create(kRate, 1, &err));
  // Indexed by packet number; an entry that stays empty marks a packet that was never output.
  std::vector<std::vector<int16_t>> output(packets.size());
  std::vector<bool> lost(packets.size()), fromPacket(packets.size()), concealed(packets.size());
  int64_t rebuffersWhilePlaying = 0;
  AudioPacketizer packetizer(1200, 1);
  AudioRedundancyPolicy policy;
  AudioJitterBuffer buffer({}, kFrameMicros);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<uint64_t> jitter(0, jitterMicros);
  std::priority_queue<Arrival, std::vector<Arrival>, std::greater<>> channel;

  // The 100 extra ticks send nothing and give the delayed packets one second to play out.
  const size_t ticks = packets.size() + 100;
  for (size_t k = 0; k < ticks; ++k) {
    const uint64_t now = k * kFrameMicros;
    if (k < packets.size()) {
      auto d = packetizer.packetize(packets[k], static_cast<uint32_t>(now), 0, 4, false);
      EXPECT_TRUE(d);
      lost[k] = unit(rng) < loss;
      // A dropped datagram takes its repeats of older packets with it. Survivors take 30 ms plus
      // the jitter, so with 20 ms of jitter they arrive 30 to 50 ms after sending.
      if (!lost[k]) channel.push({now + 30'000 + jitter(rng), std::move(*d)});
    }
    const uint64_t pullAt = now + 5'000;
    while (!channel.empty() && channel.top().at <= pullAt) {
      // The buffer gets the true arrival time, not the tick's, so that it sees the real jitter.
      buffer.insert(channel.top().datagram, channel.top().at);
      channel.pop();
    }
    buffer.pull(pullAt, [&](const AudioJitterBuffer::Playout& p) {
      std::vector<int16_t> frame(kFrameSamples);
      if (auto* packet = std::get_if<AudioJitterBuffer::Playout::Packet>(&p.value)) {
        EXPECT_EQ(opus_decode(dec.get(), packet->bytes.data(), static_cast<opus_int32>(packet->bytes.size()),
                              frame.data(), kFrameSamples, 0),
                  kFrameSamples);
        // Numbering starts at 0 and the signals are far shorter than 65,536 packets, so the
        // sequence number is also the index into the reference.
        if (packet->seq < output.size()) {
          output[packet->seq] = std::move(frame);
          fromPacket[packet->seq] = true;
        }
      } else if (auto* conceal = std::get_if<AudioJitterBuffer::Playout::Conceal>(&p.value)) {
        // libopus's own loss concealment.
        EXPECT_EQ(opus_decode(dec.get(), nullptr, 0, frame.data(), kFrameSamples, 0), kFrameSamples);
        if (conceal->seq < output.size()) {
          output[conceal->seq] = std::move(frame);
          concealed[conceal->seq] = true;
        }
      }
    });
    // After the last packet the stream simply ends; what follows is not measured.
    if (!output.back().empty()) break;
    // Reached only while the last packet is still to come, so the buffer running dry after the end
    // does not count as a rebuffer.
    rebuffersWhilePlaying = buffer.statistics().rebuffers;
    // A report every 100 ms steers the redundancy, as the viewer's reports do.
    if (k % 10 == 9) {
      const auto report = buffer.makeReport(0, 0);
      // The policy takes milliseconds. Its answer applies from the next packet on; the report
      // itself is neither delayed nor lost here.
      packetizer.setRedundancy(policy.onReport(report, static_cast<double>(now) / 1000));
    }
  }

  Result r;
  const double n = static_cast<double>(packets.size());
  r.rebuffers = rebuffersWhilePlaying;
  double signal = 0, noise = 0;
  size_t missing = 0, recovered = 0, concealments = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    if (output[k].empty()) ++missing;
    if (lost[k] && fromPacket[k]) ++recovered;
    if (concealed[k]) ++concealments;
    for (int i = 0; i < kFrameSamples; ++i) {
      const double ref = reference[k][static_cast<size_t>(i)];
      // A missing frame is scored as silence, so its whole reference energy counts as noise.
      const double out = output[k].empty() ? 0.0 : output[k][static_cast<size_t>(i)];
      signal += ref * ref;
      noise += (ref - out) * (ref - out);
    }
  }
  r.missingShare = static_cast<double>(missing) / n;
  r.recoveredShare = static_cast<double>(recovered) / n;
  r.concealedShare = static_cast<double>(concealments) / n;
  // Identical output has no noise to divide by; 200 stands for that case and is printed as
  // "bit-exact".
  r.snrDb = noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
  return r;
}

TEST(AudioOpusChannelTest, RedundancyAndConcealmentUnderLossAndJitter) {
  struct Signal {
    const char* name;
    std::vector<int16_t> pcm;
  };
  const Signal signals[] = {{"sweep", toneSweep(4.0)}, {"speech", speech()}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    ASSERT_GT(signal.pcm.size(), static_cast<size_t>(kRate)) << "no signal";
    const auto packets = encode(signal.pcm);
    Result previous;
    for (double loss : {0.0, 0.05, 0.15}) {
      const Result r = run(packets, loss, 20'000, 7);
      const std::string snr = r.snrDb >= 200 ? "bit-exact" : fmt::format("{:.1f} dB", r.snrDb);
      fmt::print("{:<6} loss {:>2.0f}%: recovered {:5.2f}%  concealed {:5.2f}%  missing {:5.2f}%  rebuffers {}  snr {}\n",
                 signal.name, loss * 100, r.recoveredShare * 100, r.concealedShare * 100, r.missingShare * 100,
                 r.rebuffers, snr);
      // Only the start-up buffering leaves frames out.
      EXPECT_LT(r.missingShare, 0.02);
      EXPECT_EQ(r.rebuffers, 0);
      if (loss == 0) {
        EXPECT_EQ(r.concealedShare, 0);
        EXPECT_EQ(r.recoveredShare, 0);
      } else {
        // Repeats fill most losses: what is concealed is far below the loss itself.
        EXPECT_GT(r.recoveredShare, loss / 2);
        // At 5 % loss more than 2.5 % of all packets must come from repeats and less than 1.25 %
        // may be concealed.
        EXPECT_LT(r.concealedShare, loss / 4);
        EXPECT_LE(r.snrDb, previous.snrDb);
      }
      // The rates run upward from 0, so each lossy run is compared with the milder one before it.
      previous = r;
    }
  }
}

}  // namespace
}  // namespace halvern::media_transport

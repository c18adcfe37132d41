/*
 * Tests the Opus encoder and decoder against each other and against the opusenc and opusdec tools,
 * with Ogg files as the link between them. Opus is lossy, so samples are not compared one by one;
 * a steady tone goes in and the RMS level of the output is checked. Argument checks, lost packets
 * and recovery after errors are covered as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include <opus.h>

#include "capture/OpusDecoder.hpp"
#include "capture/OpusEncoder.hpp"
#include "capture/tests/CodecTestSupport.hpp"
#include "capture/tests/OggOpus.hpp"

namespace halvern::capture {
namespace {

// A stereo tone: 440 Hz left, 660 Hz right, amplitude 0.5.
std::vector<float> tone(int frames, int offset) {
  // The offset counts frames since the start of the tone, so calls with 0, 480, 960 join without a
  // jump in phase. Left and right samples alternate.
  std::vector<float> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = (offset + i) / 48000.0;
    pcm[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
    pcm[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660 * t));
  }
  return pcm;
}

// On interleaved stereo a stride of 2 measures one channel, and starting at samples + 1 measures
// the right one. count is per channel and must not be 0, as it is the divisor.
double rms(const float* samples, size_t count, size_t stride) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += samples[i * stride] * samples[i * stride];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(OpusCodecTest, CreationChecksItsArguments) {
  struct Case {
    const char* name;
    int channels;
    int frameSamples;
    int32_t bitrate;
    std::optional<OpusCodecError::Kind> error;
  };
  // At 48 kHz, 480 samples are 10 ms, whereas 500 match none of the Opus frame lengths. A bad
  // channel count or frame size is reported as unavailable, a refused bitrate as failed.
  const Case cases[] = {
      {"stereo 10 ms", 2, 480, 128'000, std::nullopt},
      {"mono 20 ms", 1, 960, 64'000, std::nullopt},
      {"three channels", 3, 480, 128'000, OpusCodecError::Kind::unavailable},
      {"no channels", 0, 480, 128'000, OpusCodecError::Kind::unavailable},
      {"not an Opus frame size", 2, 500, 128'000, OpusCodecError::Kind::unavailable},
      {"negative bitrate", 2, 480, -7, OpusCodecError::Kind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = OpusEncoder::create(c.channels, c.frameSamples, c.bitrate);
    if (c.error) {
      ASSERT_FALSE(encoder.has_value());
      EXPECT_EQ(encoder.error().kind, *c.error);
    } else {
      ASSERT_TRUE(encoder.has_value());
      EXPECT_EQ((*encoder)->channels(), c.channels);
      EXPECT_EQ((*encoder)->bitrate(), c.bitrate);
    }
  }
  EXPECT_TRUE(OpusEncoder::isAvailable(2));
  EXPECT_TRUE(OpusDecoder::isAvailable(1));
  EXPECT_FALSE(OpusEncoder::isAvailable(9));
}

TEST(OpusCodecTest, EncodesExactlyOneFrameAndDecodesIt) {
  auto encoder = OpusEncoder::create(2, 480, 128'000);
  auto decoder = OpusDecoder::create(2, 480);
  ASSERT_TRUE(encoder && decoder);
  std::vector<uint8_t> packet(1500);

  // 959 or 961 floats are not one stereo frame of 480.
  for (size_t wrong : {959u, 961u}) {
    std::vector<float> pcm(wrong);
    auto refused = (*encoder)->encode(pcm, packet);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), OpusCodecError::failed(OPUS_BAD_ARG));
  }

  std::vector<float> out(960);
  double outputEnergy = 0;
  for (int i = 0; i < 50; ++i) {
    // Each frame continues the tone where the last one ended; restarting it would put a click at
    // every boundary.
    const auto pcm = tone(480, 480 * i);
    auto size = (*encoder)->encode(pcm, packet);
    ASSERT_TRUE(size.has_value()) << size.error().describe();
    ASSERT_GT(*size, 0u);
    // The buffer stays 1500 bytes long, so only the part the encoder filled may reach the decoder.
    auto frames = (*decoder)->decode(base::ByteView(packet).first(*size), out);
    ASSERT_TRUE(frames.has_value());
    EXPECT_EQ(*frames, 480);
    // The first 10 frames, 100 ms, are left out while the codec settles; the 40 that remain are
    // the divisor below. Only the left channel is measured.
    if (i >= 10) outputEnergy += rms(out.data(), 480, 2);
  }
  // The tone comes back at about its level (0.5 / √2 ≈ 0.354 RMS).
  EXPECT_NEAR(outputEnergy / 40, 0.354, 0.05);

  // The bitrate can change; a refused one fails without breaking the coder.
  ASSERT_TRUE((*encoder)->setBitrate(64'000).has_value());
  EXPECT_EQ((*encoder)->bitrate(), 64'000);
  EXPECT_EQ((*encoder)->setBitrate(-3).error().kind, OpusCodecError::Kind::failed);
  EXPECT_TRUE((*encoder)->encode(tone(480, 0), packet).has_value());
  (*encoder)->reset();
  // The encoder must remain usable straight after a reset, with no new setup.
  EXPECT_TRUE((*encoder)->encode(tone(480, 0), packet).has_value());
}

TEST(OpusCodecTest, DecoderOutputAndLostPackets) {
  auto decoder = OpusDecoder::create(2, 480);
  ASSERT_TRUE(decoder.has_value());
  // One float short of the 960 that a stereo frame of 480 needs. Concealing a lost packet needs
  // the same room as decoding a real one.
  std::vector<float> small(959);
  EXPECT_EQ((*decoder)->decode(std::nullopt, small).error(), OpusCodecError::outputTooSmall());
  std::vector<float> enough(960);
  // An absent or empty packet is concealed: a full frame of output.
  auto absent = (*decoder)->decode(std::nullopt, enough);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, 480);
  auto empty = (*decoder)->decode(base::ByteView{}, enough);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 480);
  // A corrupt packet fails and leaves the decoder usable.
  const std::vector<uint8_t> junk{0xFF, 0xFF, 0xFF};
  EXPECT_EQ((*decoder)->decode(base::ByteView(junk), enough).error().kind, OpusCodecError::Kind::failed);
  EXPECT_TRUE((*decoder)->decode(std::nullopt, enough).has_value());
}

TEST(OpusCodecTest, OpusdecPlaysOurPackets) {
  const auto dir = codec_test::artefactDir("opus-ours");
  auto encoder = OpusEncoder::create(2, 480, 96'000);
  ASSERT_TRUE(encoder.has_value());
  constexpr int kPackets = 100;  // one second
  // The pre-skip tells the player how many decoded samples to drop at the start: 312 at 48 kHz is
  // 6.5 ms.
  codec_test::OggOpusWriter ogg(2, 312);
  std::vector<uint8_t> packet(1500);
  for (int i = 0; i < kPackets; ++i) {
    auto size = (*encoder)->encode(tone(480, 480 * i), packet);
    ASSERT_TRUE(size.has_value());
    // Only the last packet ends the stream, and each adds 480 samples, 48000 in all.
    ogg.add(std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(*size)), 480, i == kPackets - 1);
  }
  codec_test::writeFile(dir / "ours.opus", ogg.bytes());
  auto result = codec_test::run("opusdec --quiet --rate 48000 --float " + (dir / "ours.opus").string() + " " +
                                (dir / "ours.wav").string());
  ASSERT_EQ(result.status, 0) << result.output;
  // A float WAV: 44-byte header (or more) then samples; check the level of the middle.
  const auto wav = codec_test::readFile(dir / "ours.wav");
  // Half a second of stereo floats is 192000 bytes. The file must be longer than that, or the
  // subtraction below would wrap around.
  ASSERT_GT(wav.size(), 48000u * 2 * 4 / 2);
  // Counting back from the end avoids parsing the WAV header, whose length can vary.
  const size_t data = wav.size() - 24000 * 2 * 4;  // the last half second
  std::vector<float> samples(24000 * 2);
  // Copied because a byte buffer need not be aligned for floats.
  std::memcpy(samples.data(), wav.data() + data, samples.size() * 4);
  EXPECT_NEAR(rms(samples.data(), 24000, 2), 0.354, 0.05);
  EXPECT_NEAR(rms(samples.data() + 1, 24000, 2), 0.354, 0.05);
}

TEST(OpusCodecTest, WeDecodeWhatOpusencMade) {
  const auto dir = codec_test::artefactDir("opus-theirs");
  // One second of the tone as raw 16-bit PCM, encoded by opusenc in 20 ms frames.
  const auto pcm = tone(48000, 0);
  std::vector<uint8_t> raw;
  for (float sample : pcm) {
    // 0.5 × 32767 = 16383.5 rounds to 16384, well inside the 16-bit range.
    const auto value = static_cast<int16_t>(std::lround(sample * 32767));
    // The low byte goes first, as little-endian PCM.
    raw.push_back(static_cast<uint8_t>(value & 0xFF));
    raw.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  }
  codec_test::writeFile(dir / "tone.s16", raw);
  // The raw file has no header, so sample size, rate and channel count are given here and must
  // match the tone.
  auto result = codec_test::run("opusenc --quiet --raw --raw-bits 16 --raw-rate 48000 --raw-chan 2 --framesize 20 " +
                                (dir / "tone.s16").string() + " " + (dir / "theirs.opus").string());
  ASSERT_EQ(result.status, 0) << result.output;
  const auto packets = codec_test::readOggPackets(codec_test::readFile(dir / "theirs.opus"));
  // One second in 20 ms frames is about 50 packets, plus the two headers; 40 leaves some slack.
  ASSERT_GT(packets.size(), 40u);
  ASSERT_EQ(std::string(packets[0].begin(), packets[0].begin() + 8), "OpusHead");

  // 960 samples are 20 ms at 48 kHz, matching the --framesize given to opusenc.
  auto decoder = OpusDecoder::create(2, 960);
  ASSERT_TRUE(decoder.has_value());
  std::vector<float> out(960 * 2);
  double level = 0;
  int counted = 0;
  for (size_t i = 2; i < packets.size(); ++i) {  // past OpusHead and OpusTags
    auto frames = (*decoder)->decode(base::ByteView(packets[i]), out);
    ASSERT_TRUE(frames.has_value()) << frames.error().describe();
    EXPECT_EQ(*frames, 960);
    // Leaves out the start, where the codec settles, and the last five packets, where the tone
    // runs out. Even with 41 packets, the fewest the check above accepts, 11 to 35 are counted, so
    // the division below is never by zero.
    if (i > 10 && i + 5 < packets.size()) {
      level += rms(out.data(), 960, 2);
      ++counted;
    }
  }
  EXPECT_NEAR(level / counted, 0.354, 0.05);
}

}  // namespace
}  // namespace halvern::capture

// The encoder over this machine's x264 / x265, checked with ffprobe and
// ffmpeg (independent readers of the streams) and with our own decoder.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "capture/ImageQuality.hpp"
#include "capture/TestPattern.hpp"
#include "capture/linux/AvDecompressionSession.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "capture/VideoDecoder.hpp"
#include "capture/VideoEncoder.hpp"
#include "capture/tests/CodecTestSupport.hpp"

namespace halvern::capture {
namespace {

using codec_test::run;

// Results in the order they arrive. frames[i] belongs to picture i only while `errors` is empty,
// so check that before comparing by index.
struct Encoded {
  std::vector<EncodedVideoFrame> frames;
  std::vector<MediaError> errors;
};

// Feeds the pictures in order and collects the results. The callback writes to `out` by reference,
// so the encoder is flushed before `out` is handed back.
Encoded encodeFrames(VideoEncoder& encoder, const std::vector<PixelBuffer>& pictures, int forceKeyAt) {
  Encoded out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The request applies to the next picture encoded, so it has to come before the call. An index
    // outside the list, such as -1, requests no key frame.
    if (static_cast<int>(i) == forceKeyAt) encoder.requestKeyframe();
    // Times start at one second and step by 16,667 µs, about 60 pictures a second: picture 12 gets
    // 1,200,004.
    encoder.encode(pictures[i], 1'000'000 + i * 16'667, false, 0, [&](VideoEncoder::Result result) {
      if (result) {
        out.frames.push_back(std::move(*result));
      } else {
        out.errors.push_back(result.error());
      }
    });
  }
  encoder.flush();
  return out;
}

// Picture i shows frame i of the pattern, so neighbours differ only in the typing line. The size
// must be one that makeBuffer accepts, because its result is dereferenced directly.
std::vector<PixelBuffer> patternFrames(int width, int height, int count) {
  std::vector<PixelBuffer> pictures;
  for (int i = 0; i < count; ++i) {
    PixelBuffer picture = *TestPattern::makeBuffer(width, height);
    CairoCanvas::drawTestPattern(picture, i, 1.0);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

struct StreamCase {
  // Becomes part of the test's name and of its artefact directory, so it must be unique and made
  // of letters, digits and underscores.
  const char* name;
  VideoCodec codec;
  bool chroma444;
  const char* profile;  // as ffprobe names it
  const char* pixelFormat;
};

class EncoderStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Encodes one stream with a forced key frame in the middle and checks it in three ways: the fields
// of each encoded frame, the file as ffprobe and ffmpeg read it, and the pictures that come back
// from the decoder.
TEST_P(EncoderStreamTest, IndependentToolsReadTheStream) {
  const StreamCase& c = GetParam();
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  constexpr int kFrames = 24;
  constexpr int kForcedKey = 12;
  VideoEncoder::Config config(kWidth, kHeight, c.codec, c.chroma444, 2'000'000, 60.0);
  config.lowLatencyRateControl = true;
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  ASSERT_TRUE(encoder.has_value()) << encoder.error().describe();
  EXPECT_FALSE((*encoder)->isHardwareAccelerated());
  EXPECT_FALSE((*encoder)->longTermReferencesActive());

  const std::vector<PixelBuffer> pictures = patternFrames(kWidth, kHeight, kFrames);
  const Encoded encoded = encodeFrames(**encoder, pictures, kForcedKey);
  // The message is evaluated only when the assertion fails, and then `errors` has a first element.
  ASSERT_TRUE(encoded.errors.empty()) << encoded.errors.front().describe();
  ASSERT_EQ(encoded.frames.size(), static_cast<size_t>(kFrames));

  std::vector<uint8_t> stream;
  for (size_t i = 0; i < encoded.frames.size(); ++i) {
    const EncodedVideoFrame& frame = encoded.frames[i];
    SCOPED_TRACE(i);
    // Key frames may appear only at 0 and 12; one that the encoder inserted by itself would fail
    // here.
    EXPECT_EQ(frame.isKeyframe, i == 0 || i == kForcedKey);
    EXPECT_EQ(frame.parameterSets.empty(), !frame.isKeyframe);
    // HEVC needs a VPS, an SPS and a PPS, H.264 only the last two.
    EXPECT_EQ(frame.parameterSets.size(), frame.isKeyframe ? (c.codec == VideoCodec::hevc ? 3u : 2u) : 0u);
    EXPECT_EQ(frame.chroma444, c.chroma444);
    EXPECT_EQ(frame.codec, c.codec);
    EXPECT_EQ(frame.presentationMicros, 1'000'000 + i * 16'667);
    // Annex B marks NAL units with start codes instead of length prefixes, which is the form the
    // raw h264 and hevc readers take. The frames are joined in coding order into one stream.
    ASSERT_TRUE(codec_test::appendAnnexB(frame, stream)) << "bad length prefix";
  }
  const auto dir = codec_test::artefactDir(std::string("stream-") + c.name);
  const auto path = dir / (c.codec == VideoCodec::hevc ? "out.hevc" : "out.h264");
  codec_test::writeFile(path, stream);

  const std::string format = c.codec == VideoCodec::hevc ? "hevc" : "h264";
  // The output has one key=value line per field and no section headers. The checks below include
  // the line end, so "width=320" cannot match a longer number such as 3200.
  auto streams = run("ffprobe -v error -f " + format + " -select_streams v:0 -show_entries "
                     "stream=profile,pix_fmt,width,height,color_space,color_primaries,color_transfer,has_b_frames "
                     "-of default=nw=1 " + path.string());
  ASSERT_EQ(streams.status, 0) << streams.output;
  EXPECT_NE(streams.output.find(std::string("profile=") + c.profile + "\n"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find(std::string("pix_fmt=") + c.pixelFormat + "\n"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("width=320\n"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("height=240\n"), std::string::npos) << streams.output;
  EXPECT_NE(streams.output.find("color_space=bt709\n"), std::string::npos) << streams.output;
  // Without B-frames no picture waits for a later one, and decoding order equals display order.
  EXPECT_NE(streams.output.find("has_b_frames=0\n"), std::string::npos) << streams.output;

  auto frames = run("ffprobe -v error -f " + format + " -show_entries frame=key_frame,pict_type -of csv=p=0 " +
                    path.string());
  ASSERT_EQ(frames.status, 0) << frames.output;
  std::string expected;
  // The whole output is compared, so this also fixes the number of frames at 24 and rules out B
  // pictures.
  for (int i = 0; i < kFrames; ++i) expected += (i == 0 || i == kForcedKey) ? "1,I\n" : "0,P\n";
  EXPECT_EQ(frames.output, expected);

  // With -xerror an error stops ffmpeg, and -v error limits its output to errors, so a good stream
  // gives status 0 and no text at all.
  auto decoded = run("ffmpeg -nostdin -v error -xerror -f " + format + " -i " + path.string() + " -f null -");
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "");

  // Our decoder gives the picture back close to the source.
  VideoDecoder decoder(systemDecompressionSessionFactory(PixelFormat::bgra), /*allowsSoftwareFallback=*/true);
  for (size_t i = 0; i < encoded.frames.size(); ++i) {
    SCOPED_TRACE(i);
    auto picture = decoder.decode(encoded.frames[i]);
    ASSERT_TRUE(picture.has_value()) << picture.error().describe();
    EXPECT_EQ(decoder.isHardwareAccelerated(), false);
    auto quality = ImageQuality::compare(pictures[i], *picture);
    ASSERT_TRUE(quality.has_value());
    // For 8-bit samples 30 dB is a mean squared error of about 65, or roughly 8 levels of typical
    // error.
    EXPECT_GT(quality->lumaPSNR, 30.0) << quality->description();
    EXPECT_GT(quality->chromaPSNR, 30.0) << quality->description();
  }
}

// The 4:4:4 streams need other profiles than the 4:2:0 ones; ffprobe prints HEVC's range
// extensions as "Rext". The last argument makes the case name the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Codecs, EncoderStreamTest,
    ::testing::Values(StreamCase{"h264_420", VideoCodec::h264, false, "High", "yuv420p"},
                      StreamCase{"h264_444", VideoCodec::h264, true, "High 4:4:4 Predictive", "yuv444p"},
                      StreamCase{"hevc_420", VideoCodec::hevc, false, "Main", "yuv420p"},
                      StreamCase{"hevc_444", VideoCodec::hevc, true, "Rext", "yuv444p"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures of noise use whatever rate the encoder allows.
// 4:2:0 pictures whose every sample is level(x, y, picture index, random).
template <typename Level>
std::vector<PixelBuffer> sampledFrames(int width, int height, int count, uint32_t seed, Level level) {
  // One generator with a fixed seed runs through all pictures, so the random part changes from
  // picture to picture but repeats exactly in each run.
  std::mt19937 random(seed);
  std::vector<PixelBuffer> pictures;
  for (int i = 0; i < count; ++i) {
    PixelBuffer picture = *PixelBuffer::make(PixelFormat::i420, width, height);
    for (int p = 0; p < 3; ++p) {
      // The chroma planes of 4:2:0 have half the width and height, so the loops take their bounds
      // from the plane and not from the picture.
      const PlaneView plane = picture.plane(p);
      for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
          // The cast keeps only the low eight bits, so `level` has to return values from 0 to 255.
          plane.data[y * plane.stride + x] = static_cast<uint8_t>(level(x, y, i, random));
        }
      }
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

std::vector<PixelBuffer> noiseFrames(int width, int height, int count) {
  // Gives 16 to 235. Each sample is drawn anew, so neither its neighbours nor the previous picture
  // help to predict it.
  return sampledFrames(width, height, count, 7,
                       [](int, int, int, std::mt19937& random) { return 16 + random() % 220; });
}

// A gradient drifting by five levels a picture under light grain: busy
// enough to use any budget here, and without noise's all-or-nothing pictures.
std::vector<PixelBuffer> driftFrames(int width, int height, int count) {
  return sampledFrames(width, height, count, 11, [](int x, int y, int i, std::mt19937& random) {
    // The result lies between 64 + 0 + 0 - 8 = 56 and 64 + 127 + 15 - 8 = 198, so it fits a byte
    // without wrapping.
    return 64 + (x * 3 + y * 2 + i * 5) % 128 + static_cast<int>(random() % 16) - 8;
  });
}

class EncoderRateTest : public ::testing::TestWithParam<VideoCodec> {};

// Bitrate changes while encoding: 300 kbit/s, then 3 Mbit/s, then 300 kbit/s
// again, one second each at 60 fps.
TEST_P(EncoderRateTest, ReconfigurationChangesTheRate) {
  constexpr int kSize = 256;
  constexpr int kPerPhase = 60;
  constexpr int kSettle = 10;  // left out: the key frame and each phase's first pictures
  constexpr int64_t kRates[] = {300'000, 3'000'000, 300'000};
  struct Case {
    const char* name;
    // A function and not a finished list, so the 180 pictures of a case exist only while that case
    // runs.
    std::vector<PixelBuffer> (*make)(int, int, int);
    // Whether the low phases must reach half their target: x265 codes noise
    // at 256 × 256 either as skipped pictures or at ~6 KB each, nothing in
    // between, so at 300 kbit/s it stays below.
    bool fillsLowRate;
  };
  const Case cases[] = {{"noise", noiseFrames, GetParam() == VideoCodec::h264}, {"drift", driftFrames, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEncoder::Config config(kSize, kSize, GetParam(), false, kRates[0], 60.0);
    auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
    ASSERT_TRUE(encoder.has_value()) << encoder.error().describe();
    const auto pictures = c.make(kSize, kSize, 3 * kPerPhase);

    size_t bytes[3] = {0, 0, 0};
    uint64_t micros = 0;
    for (int i = 0; i < 3 * kPerPhase; ++i) {
      // Runs at pictures 60 and 120, before they are encoded, so each new phase starts with its
      // own rate. The first rate comes from the config.
      if (i > 0 && i % kPerPhase == 0) (*encoder)->setBitrate(kRates[i / kPerPhase]);
      micros += 16'667;
      (*encoder)->encode(pictures[static_cast<size_t>(i)], micros, false, 0, [&](VideoEncoder::Result result) {
        // A failed assertion leaves only this callback; the loop goes on with the next picture.
        ASSERT_TRUE(result.has_value()) << result.error().describe();
        // `i` is captured by reference, so a size lands in the right phase only if the result
        // arrives during its own encode call.
        if (i % kPerPhase >= kSettle) bytes[i / kPerPhase] += result->nalUnits.size();
      });
    }
    double rate[3];
    for (int phase = 0; phase < 3; ++phase) {
      // The 50 counted pictures last 50/60 of a second: 31,250 bytes give 31,250 × 8 × 60 / 50 =
      // 300,000 bits per second.
      rate[phase] = bytes[phase] * 8.0 * 60 / (kPerPhase - kSettle);
      RecordProperty(std::string(c.name) + "BitsPerSecond" + std::to_string(phase),
                     std::to_string(static_cast<int64_t>(rate[phase])));
    }
    // Each phase ends near its target; the raise and the fall are several-fold.
    EXPECT_LT(rate[0], kRates[0] * 1.6) << rate[0];
    // The middle phase may lie between 1.5 and 4.8 Mbit/s. The low phases must stay under 480
    // kbit/s and, where the case demands it, above 150.
    EXPECT_GT(rate[1], kRates[1] * 0.5) << rate[1];
    EXPECT_LT(rate[1], kRates[1] * 1.6) << rate[1];
    EXPECT_LT(rate[2], kRates[2] * 1.6) << rate[2];
    if (c.fillsLowRate) {
      EXPECT_GT(rate[0], kRates[0] * 0.5) << rate[0];
      EXPECT_GT(rate[2], kRates[2] * 0.5) << rate[2];
    }
    // The targets differ tenfold; a factor of four leaves room for the tolerance of each phase.
    EXPECT_GT(rate[1], 4 * rate[0]) << rate[0] << " then " << rate[1];
    EXPECT_LT(rate[2], rate[1] / 4) << rate[1] << " then " << rate[2];
  }
}

// Opened for 60 fps but fed 30 pictures a second after setFrameRate(30):
// the stream still averages its bitrate (the encoders budget per picture).
TEST_P(EncoderRateTest, FrameRateChangeKeepsTheRate) {
  constexpr int kSize = 256;
  VideoEncoder::Config config(kSize, kSize, GetParam(), false, 1'000'000, 60.0);
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  ASSERT_TRUE(encoder.has_value());
  (*encoder)->setFrameRate(30.0);
  const auto pictures = noiseFrames(kSize, kSize, 90);
  size_t bytes = 0;
  for (int i = 0; i < 90; ++i) {
    (*encoder)->encode(pictures[static_cast<size_t>(i)], i * 33'333, false, 0, [&](VideoEncoder::Result result) {
      ASSERT_TRUE(result.has_value());
      if (i >= 30) bytes += result->nalUnits.size();  // the last two seconds
    });
  }
  // Pictures 30 to 89 last two seconds, so 250,000 bytes make 1 Mbit/s. An encoder still budgeting
  // for 60 pictures a second would spend half as much on each and land near 500,000, under the
  // lower limit.
  const double rate = bytes * 8.0 / 2.0;
  EXPECT_GT(rate, 1'000'000 * 0.8) << rate;
  EXPECT_LT(rate, 1'000'000 * 1.25) << rate;
}

TEST_P(EncoderRateTest, KeyframeRequestYieldsTheNextKeyFrame) {
  VideoEncoder::Config config(128, 128, GetParam(), false, 1'000'000, 60.0);
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  ASSERT_TRUE(encoder.has_value());
  const auto pictures = patternFrames(128, 128, 8);
  std::vector<bool> keys;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Two requests in a row must give two key frames, and each is used up by one picture, so
    // picture 5 is an ordinary one again.
    if (i == 3 || i == 4 || i == 7) (*encoder)->requestKeyframe();
    (*encoder)->encode(pictures[i], i * 16'667, false, 0, [&](VideoEncoder::Result result) {
      ASSERT_TRUE(result.has_value());
      keys.push_back(result->isKeyframe);
    });
  }
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, true, false, false, true}));
}

TEST_P(EncoderRateTest, WarmUpThenReuse) {
  VideoEncoder::Config config(128, 128, GetParam(), true, 8'000'000, 60.0);
  config.lowLatencyRateControl = true;
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  ASSERT_TRUE(encoder.has_value());
  ASSERT_TRUE((*encoder)->warmUp().has_value());
  (*encoder)->prepareForReuse(2'000'000);
  EXPECT_EQ((*encoder)->bitrate(), 2'000'000);
  const auto pictures = patternFrames(128, 128, 2);
  std::vector<bool> keys;
  for (size_t i = 0; i < pictures.size(); ++i) {
    (*encoder)->encode(pictures[i], i, false, std::nullopt, [&](VideoEncoder::Result result) {
      ASSERT_TRUE(result.has_value());
      keys.push_back(result->isKeyframe);
    });
  }
  // The warm-up has already used the encoder, so a key frame in first place shows that
  // prepareForReuse makes the stream start afresh.
  EXPECT_EQ(keys, (std::vector<bool>{true, false}));
}

// The suffixes must be unique, valid test names, so each codec is given one by hand.
INSTANTIATE_TEST_SUITE_P(Codecs, EncoderRateTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::h264 ? "h264" : "hevc"; });

TEST(EncoderSetupTest, RefusesImpossibleSizes) {
  // An empty picture, one smaller than a 16 × 16 macroblock, an odd width that 4:2:0 chroma cannot
  // halve, and an extreme width. Each must already fail in create, before a picture is encoded.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{8, 8}, std::pair{321, 240}, std::pair{20000, 64}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto encoder =
        VideoEncoder::create(VideoEncoder::Config(w, h, VideoCodec::h264, false, 1'000'000, 60), systemVideoEncoderPlatform());
    ASSERT_FALSE(encoder.has_value());
    // Only the kind of error is compared, so the status code inside it may differ between the
    // sizes.
    EXPECT_EQ(encoder.error().kind, MediaError::Kind::session);
  }
}

}  // namespace
}  // namespace halvern::capture
